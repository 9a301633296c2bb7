#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velamark {

// The answer channel of one page call. Copies share one channel, which is answered once: the
// first `resolve` or `reject` wins and later ones are ignored. Callable from any thread (the
// shell carries the answer to the page on its main thread). When the last copy goes away
// unanswered the page gets a rejection, so a page never waits for ever on a lost call.
class PageReply {
 public:
  // Receives the answer once: `ok` true with the success value's JSON text, false with the
  // rejection's JSON text.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  explicit PageReply(Sink sink);

  // Success: `json_text` is the reply value as JSON text ("null" for nothing).
  void resolve(std::string json_text) const;
  // Rejection: `json_text` is the {"code","detail"} object of a failed command, or a JSON
  // string for the shell's own errors.
  void reject(std::string json_text) const;
  // True once an answer was given through any copy.
  bool answered() const;

  // The rejection text of the shell's own errors, a JSON string.
  static std::string shell_error_text(std::string_view message);

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

}  // namespace velamark
