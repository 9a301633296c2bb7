/*
 * PageReply copies share one Channel through a shared_ptr. resolve and reject take the sink under
 * the mutex, so only the first call delivers. When the last copy goes, the Channel's destructor
 * rejects the call with a shell error if it was never answered.
 */
#include "shell/page_reply.hpp"

#include <mutex>
#include <utility>

#include "core/json.hpp"

namespace velamark {

struct PageReply::Channel {
  explicit Channel(Sink s) : sink(std::move(s)) {}
  // Runs only when the last PageReply copy lets the channel go.
  ~Channel() {
    if (sink)
      sink(false, shell_error_text("the command ended without an answer"));
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands out the sink exactly once.
  Sink take() {
    std::lock_guard lock(mutex);
    return std::exchange(sink, nullptr);
  }

  mutable std::mutex mutex;
  Sink sink;
};

PageReply::PageReply(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

void PageReply::resolve(std::string json_text) const {
  if (auto sink = channel_->take())
    sink(true, std::move(json_text));
}

void PageReply::reject(std::string json_text) const {
  if (auto sink = channel_->take())
    sink(false, std::move(json_text));
}

bool PageReply::answered() const {
  std::lock_guard lock(channel_->mutex);
  return !channel_->sink;
}

// Gives the message as a JSON string, the form reject expects for the shell's own errors.
std::string PageReply::shell_error_text(std::string_view message) {
  return to_compact_json(Json(std::string(message)));
}

}  // namespace velamark
