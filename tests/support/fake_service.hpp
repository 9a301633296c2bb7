#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velamark::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request exactly as it reached the service.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // after "?", empty when there is none
  Headers headers;     // in the order received, names as sent
  std::string body;    // decoded when it was sent chunked
  int connection = 0;  // the serial number (from 1) of the TLS connection that carried it

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every header name, in order.
  std::vector<std::string> header_names() const;
};

// What the service answers to one request.
struct ScriptedReply {
  enum class Fault {
    none,
    close_without_reply,  // read the request, then close the connection
    truncate_body,        // announce the whole body, send half of it, then close
    stall_body,           // announce the whole body, send half of it, then stay silent
    garbage_head,         // answer with bytes that are not HTTP
    endless_body,         // send the body chunked, then blanks in chunks until the client leaves
  };

  int status = 200;
  Headers headers;  // sent as given; "Content-Length" is added unless present
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before anything is sent
  Fault fault = Fault::none;

  static ScriptedReply json(int status, const Json& body);
  static ScriptedReply text(int status, std::string body,
                            std::string content_type = "text/plain; charset=utf-8");
};

using ReplyHandler = std::function<ScriptedReply(const RecordedRequest&)>;

// A local HTTPS stand-in for the data-protection service. It listens on 127.0.0.1 with a
// certificate from a CA made at start, whose PEM file it writes so that clients can trust it
// (set SSL_CERT_FILE to ca_file()). Every request is recorded; replies are scripted per method
// and path. A request without a script gets 404 {"error":"not_found"}.
class FakeService {
 public:
  struct Options {
    std::filesystem::path dir;  // where ca.pem goes; empty: a new temporary folder
    std::uint16_t port = 0;     // 0: any free port
  };

  // Listening when it returns; nullptr when the port cannot be bound.
  static std::unique_ptr<FakeService> start(Options options);
  static std::unique_ptr<FakeService> start() { return start(Options{}); }
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:PORT"
  const std::filesystem::path& ca_file() const;

  // The same reply to every request for the path.
  void on(std::string method, std::string path, ScriptedReply reply);
  // The replies in turn; the last one is repeated when they run out.
  void on_sequence(std::string method, std::string path, std::vector<ScriptedReply> replies);
  // A reply computed from each request; called on the connection's thread.
  void on_handler(std::string method, std::string path, ReplyHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until `count` requests have arrived, or `limit` passes; true when they did.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  int connections_accepted() const;
  // The bytes of endless bodies sent so far (blanks and body), over every connection.
  std::uint64_t endless_bytes_sent() const;
  // Forgets the recorded requests (the scripts stay).
  void clear_requests();
  // Closes the listener and every connection; delays and stalls end at once.
  void stop();

  // Called with every request as it is recorded (the standalone program logs them).
  void set_observer(std::function<void(const RecordedRequest&)> observer);

  struct Impl;

 private:
  explicit FakeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// JSON forms shared by the standalone program and tests that script from files.
// A reply spec: {"status", "headers": [[name, value]...], "json" | "body" | "body_base64",
// "delay_ms", "fault": "close_without_reply" | "truncate_body" | "stall_body" | "garbage_head" |
// "endless_body"}.
std::optional<ScriptedReply> reply_from_json(const Json& spec);
// {"method","target","path","query","headers","body" (or "body_base64" when not UTF-8),
// "connection"}.
Json request_to_json(const RecordedRequest& request);

}  // namespace velamark::testing
