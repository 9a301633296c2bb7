#include "auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "auth/secret_text.hpp"
#include "core/file_descriptor.hpp"
#include "core/utf8.hpp"

namespace velamark {

namespace {

using namespace std::chrono_literals;

// Sockets are polled in slices this long, so that the clock is read often.
constexpr auto kPollSlice = 50ms;
// How long a reply may take to leave, and how long the peer may take to close afterwards.
constexpr auto kReplyLimit = 2s;
constexpr auto kLingerLimit = 200ms;

// Clamps the remaining time to one poll slice: 120 ms left gives 50, 30 ms gives 30, and a
// negative remainder gives 0.
int slice_ms(MonotonicClock::duration remaining) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, kPollSlice.count()));
}

// Waits up to one slice for `events` on `fd`; true when they came.
bool poll_slice(int fd, short events, MonotonicClock::duration remaining) {
  pollfd entry{fd, events, 0};
  // A zero timeout makes the poll a non-blocking check, so an expired remainder never blocks.
  int ready = ::poll(&entry, 1, slice_ms(remaining) > 0 ? slice_ms(remaining) : 0);
  return ready > 0;
}

}  // namespace

bool is_loopback_peer(const sockaddr_storage& peer, socklen_t length) {
  if (peer.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr))
      return true;
    return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::bind(MonotonicClock& clock) {
  const AppError failed(ErrorCode::auth_failed, "loopback_bind");
  FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return failed;
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return failed;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0)
    return failed;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return failed;
  // release hands the descriptor to the listener, whose destructor closes it through
  // close_listener.
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(fd.release(), ntohs(bound.sin_port), clock));
}

LoopbackListener::~LoopbackListener() {
  close_listener();
}

// Setting fd_ to -1 makes a second call, from the destructor after wait_for_callback, do nothing.
void LoopbackListener::close_listener() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool LoopbackListener::read_head(int connection, std::string& head) {
  // Each connection gets its own read deadline, so a slow peer costs at most that long before the
  // next connection is accepted.
  const auto deadline = clock_.now() + kCallbackReadLimit;
  char chunk[kCallbackReadChunk];
  while (true) {
    // The size limit is checked before each read, so the head can exceed it by up to one chunk.
    if (head.size() >= kMaxCallbackHead)
      return false;
    auto remaining = deadline - clock_.now();
    if (remaining <= MonotonicClock::duration::zero())
      return false;
    if (!poll_slice(connection, POLLIN, remaining))
      continue;
    ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got == 0)
      return false;  // the peer closed before its head ended
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        continue;
      return false;
    }
    head.append(chunk, static_cast<std::size_t>(got));
    // Reading stops at the first blank line; the UTF-8 check covers the whole buffer, including
    // any bytes received after that line.
    if (head.find("\r\n\r\n") != std::string::npos)
      return is_valid_utf8(head);
  }
}

void LoopbackListener::reply(int connection, std::string_view status_text, std::string_view body) {
  const std::string text = loopback_response(status_text, body);
  std::size_t sent = 0;
  // Not a limit of the sign-in itself, so it runs on the real clock.
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + kReplyLimit;
  while (sent < text.size()) {
    ssize_t wrote = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      auto remaining = deadline - Steady::now();
      if (remaining <= Steady::duration::zero())
        break;
      // The poll result is ignored: the loop simply retries the send until the reply deadline
      // passes.
      poll_slice(connection, POLLOUT, remaining);
      continue;
    }
    break;  // a peer that went away gets nothing more
  }
  ::shutdown(connection, SHUT_WR);
  // Reading what the peer still sends until it closes keeps the kernel from resetting the
  // connection, which could discard the page before the browser shows it.
  const auto linger_until = Steady::now() + kLingerLimit;
  char sink[512];
  while (true) {
    auto remaining = linger_until - Steady::now();
    if (remaining <= Steady::duration::zero() || !poll_slice(connection, POLLIN, remaining))
      break;
    if (::recv(connection, sink, sizeof sink, 0) <= 0)
      break;
  }
}

Result<std::string> LoopbackListener::wait_for_callback(const PendingLogin& pending,
                                                        MonotonicClock::time_point deadline) {
  struct CloseOnExit {
    LoopbackListener& listener;
    ~CloseOnExit() { listener.close_listener(); }
  } close_on_exit{*this};

  while (true) {
    auto remaining = deadline - clock_.now();
    if (remaining <= MonotonicClock::duration::zero())
      return AppError(ErrorCode::auth_cancelled, "login_timeout");
    if (!poll_slice(fd_, POLLIN, remaining))
      continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    FileDescriptor connection(::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection.get() < 0)
      continue;  // an accept error does not end the wait
    // A connection from a non-loopback peer gets no reply, and the wait continues.
    if (!is_loopback_peer(peer, peer_length))
      continue;
    WipedText head;
    // A head that times out, grows too large, is cut short or is not UTF-8 is dropped silently.
    if (!read_head(connection.get(), head.get()))
      continue;
    CallbackRequest request = classify_request_head(head.get());
    if (request.kind == CallbackRequest::Kind::bad_request) {
      reply(connection.get(), "400 Bad Request", "");
      continue;
    }
    if (request.kind == CallbackRequest::Kind::not_found) {
      reply(connection.get(), "404 Not Found", "");
      continue;
    }
    WipedText query(std::move(request.query));
    // Whatever validate_callback returns, success or failure, ends the wait after the browser gets
    // the matching page.
    Result<std::string> outcome = validate_callback(pending, query.get(), clock_.now());
    reply(connection.get(), "200 OK", outcome.ok() ? login_success_page() : login_failure_page());
    return outcome;
  }
}

}  // namespace velamark
