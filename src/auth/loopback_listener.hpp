#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "auth/oauth_callback.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace velamark {

// True for a peer on 127.0.0.0/8 or ::1 (an IPv4-mapped loopback address included).
bool is_loopback_peer(const sockaddr_storage& peer, socklen_t length);

// The one-shot HTTP/1.1 listener on 127.0.0.1 that receives the browser's redirect. It serves
// one connection at a time: peers that are not loopback are closed unanswered, and so is a
// connection that takes longer than 5 s, sends 16 KiB without ending its head, closes early or
// sends bytes that are not UTF-8. Time is read from the clock it is given, so that tests can
// move it; sockets are polled in short slices so that a moved clock is noticed at once.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses; `auth_failed` "loopback_bind" on failure.
  static Result<std::unique_ptr<LoopbackListener>> bind(MonotonicClock& clock);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves connections until the first "/callback" request, whose query `validate_callback`
  // reads (the browser gets the success or the failure page), or until `deadline`, which ends
  // with `auth_cancelled` "login_timeout". The listener is closed when this returns.
  Result<std::string> wait_for_callback(const PendingLogin& pending,
                                        MonotonicClock::time_point deadline);

 private:
  LoopbackListener(int fd, std::uint16_t port, MonotonicClock& clock)
      : fd_(fd), port_(port), clock_(clock) {}
  // The request head of one connection, or nothing when the connection is to be dropped.
  bool read_head(int connection, std::string& head);
  void reply(int connection, std::string_view status_text, std::string_view body);
  void close_listener();

  int fd_;
  std::uint16_t port_;
  MonotonicClock& clock_;
};

}  // namespace velamark
