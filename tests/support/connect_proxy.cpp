/*
 * Serves HTTP CONNECT on a loopback port: an acceptor thread hands each accepted socket to a
 * worker thread of its own, which reads the request head, opens a TCP connection to the named host
 * and port, and relays bytes both ways. Every descriptor in use is kept in open_fds under one
 * mutex, so stop() can shut them all down, waking each blocked accept, recv and poll, before it
 * joins the threads. The stopping flag is set once under that mutex and keeps new sockets from
 * being registered after stop begins. ProxyEnvironment separately saves four proxy variables,
 * points https_proxy at the proxy and restores them when destroyed.
 */
#include "connect_proxy.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "listening_socket.hpp"

namespace velamark::testing {

namespace {

// Reading stops once at least 16384 bytes have arrived with no blank line; the client is then
// closed without a reply.
constexpr std::size_t kMaxHead = 16 * 1024;

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer give an
// error instead of raising SIGPIPE. Returns false on an error or a zero-byte send.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A TCP connection to "host:port", or -1.
int connect_to(std::string_view authority) {
  // Splits at the last colon, so "example.org:443" gives host "example.org" and port "443".
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos)
    return -1;
  std::string host(authority.substr(0, colon));
  std::string port(authority.substr(colon + 1));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
    return -1;
  int fd = -1;
  // Tries each resolved address in turn and stops at the first that connects; a socket that fails
  // to connect is closed, so only the returned descriptor stays open.
  for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

// Shared by the acceptor thread, every serve thread and stop(); the mutex guards stopping,
// connects, open_fds and workers.
struct ConnectProxy::Impl {
  int listen_fd = -1;
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  bool stopping = false;
  int connects = 0;
  std::set<int> open_fds;
  std::thread acceptor;
  std::vector<std::thread> workers;

  void accept_loop();
  void serve(int client);
  // Registers a descriptor so that stop() can end its wait; false when stopping.
  bool track(int fd) {
    std::lock_guard lock(mutex);
    if (stopping)
      return false;
    open_fds.insert(fd);
    return true;
  }
  void forget(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
  }
};

void ConnectProxy::Impl::accept_loop() {
  for (;;) {
    // Blocks until a client arrives; the shutdown in stop() makes this accept return, and the loop
    // then sees stopping.
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // The lock is held from the stopping check until the thread is in workers, so stop() cannot
    // swap out workers and miss a thread started just after it.
    std::lock_guard lock(mutex);
    if (stopping) {
      if (fd >= 0)
        ::close(fd);
      return;
    }
    // A failed accept while not stopping is simply retried.
    if (fd < 0)
      continue;
    open_fds.insert(fd);
    // The client descriptor is registered before its thread starts, and the thread is kept so that
    // stop() can join it.
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void ConnectProxy::Impl::serve(int client) {
  std::string head;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  // head_end is updated in the condition on every pass, so it holds the position of the blank line
  // when the loop ends because one was found.
  while ((head_end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHead) {
    ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0)
      break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) {
    forget(client);
    return;
  }
  // "CONNECT host:port HTTP/1.1"
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  // For "CONNECT example.org:443 HTTP/1.1" the target is the text between the two spaces,
  // "example.org:443"; any other method, or a line without two spaces, gets 405.
  if (first_space == std::string_view::npos || line.substr(0, first_space) != "CONNECT" ||
      second_space == std::string_view::npos) {
    write_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    forget(client);
    return;
  }
  {
    std::lock_guard lock(mutex);
    // Counted before the target is tried, so a request answered with 502 counts as well.
    ++connects;
  }
  int target = connect_to(line.substr(first_space + 1, second_space - first_space - 1));
  // track() refuses once stop has begun, so a target opened during stop is closed here instead of
  // being left where stop cannot shut it.
  if (target < 0 || !track(target)) {
    if (target >= 0)
      ::close(target);
    write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    forget(client);
    return;
  }
  // Bytes the client sent behind the head already belong to the tunnel.
  std::string early = head.substr(head_end + 4);
  if (write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
      write_all(target, early)) {
    // Relay until either side closes or fails; then both ends go.
    pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    bool open = true;
    // No timeout: the relay ends only when a side closes or fails, or when stop() shuts both
    // descriptors and recv returns 0.
    while (open && ::poll(ends, 2, -1) > 0) {
      for (int i = 0; i < 2 && open; ++i) {
        if (ends[i].revents == 0)
          continue;
        ssize_t n = ::recv(ends[i].fd, chunk, sizeof chunk, 0);
        // ends[1 - i] picks the other descriptor; a read of zero or less, or a failed write, ends
        // the relay for both sides.
        open = n > 0 && write_all(ends[1 - i].fd, std::string_view(chunk, n));
      }
    }
  }
  forget(target);
  forget(client);
}

ConnectProxy::ConnectProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConnectProxy::~ConnectProxy() {
  stop();
}

// The acceptor holds a raw pointer; the Impl keeps its address when moved into the ConnectProxy,
// and stop() in the destructor joins the thread before the Impl is freed.
std::unique_ptr<ConnectProxy> ConnectProxy::start() {
  auto listening = listen_on_loopback();
  if (!listening)
    return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->listen_fd = listening->fd;
  impl->port = listening->port;
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<ConnectProxy>(new ConnectProxy(std::move(impl)));
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int ConnectProxy::connects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connects;
}

// Steps run in order: shut the listener and join the acceptor so no new workers appear, then shut
// every open descriptor and join the workers, and close the listener last. A second call returns
// at once.
void ConnectProxy::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping)
      return;
    impl_->stopping = true;
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
  }
  if (impl_->acceptor.joinable())
    impl_->acceptor.join();
  // Workers are swapped out under the lock and joined without it, because each one takes the lock
  // in forget() before it ends.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->open_fds)
      ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  for (auto& worker : workers)
    worker.join();
  ::close(impl_->listen_fd);
}

// Both spellings of each variable are saved and set, since programs differ in which one they read.
ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url)
    : saved_{{"https_proxy", false, {}},
             {"HTTPS_PROXY", false, {}},
             {"no_proxy", false, {}},
             {"NO_PROXY", false, {}}} {
  // When getenv returns null, was_set stays false, so the destructor unsets the variable instead
  // of setting it to an empty value.
  for (Saved& entry : saved_) {
    if (const char* value = std::getenv(entry.name)) {
      entry.was_set = true;
      entry.value = value;
    }
  }
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const Saved& entry : saved_) {
    if (entry.was_set)
      ::setenv(entry.name, entry.value.c_str(), 1);
    else
      ::unsetenv(entry.name);
  }
}

}  // namespace velamark::testing
