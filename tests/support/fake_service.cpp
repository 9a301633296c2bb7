/*
 * Runs an HTTPS/1.1 server on loopback for tests, built on OpenSSL and POSIX sockets. start builds
 * the TLS context from a fresh test PKI and opens a listener, then one acceptor thread runs
 * accept_loop, which starts a worker thread per connection running serve. serve reads each request
 * through Reader, parses and records it, picks a ScriptedReply through reply_for and writes it,
 * misbehaving on purpose when the reply names a fault. Every mutable field of Impl below its mutex
 * is guarded by that one mutex, and its condition variable wakes both request waiters and delays
 * or stalls when stop runs.
 */
#include "fake_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/base64.hpp"
#include "listening_socket.hpp"
#include "test_pki.hpp"

namespace velamark::testing {

namespace {

// Caps on a request head (64 KiB) and on a decoded body (256 << 20 bytes, that is 256 MiB); going
// past either drops the connection.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 256u << 20;

// Compares byte by byte after std::tolower; the cast to unsigned char keeps bytes above 0x7f out
// of tolower's undefined negative range.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, as allowed around HTTP header values; an all-blank input becomes
// empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Linear scan that returns the first match, so with duplicate headers the earliest one wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name))
      return value;
  }
  return std::nullopt;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Decides whether a body can be put into JSON as text. A lead byte 0xc2–0xdf needs one
// continuation byte, 0xe0–0xef two, 0xf0–0xf4 three, and 0x80–0xc1 as a lead is rejected. For "é"
// as c3 a9: extra is 1, two bytes remain, a9 & c0 is 0x80, so i advances by 2.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0xf0 && c <= 0xf4)
      extra = 3;
    else if (c >= 0xe0)
      extra = 2;
    else if (c >= 0xc2)
      extra = 1;
    else if (c >= 0x80)
      return false;
    // Rejects 0xf5–0xff, which fell into the two-extra branch above, and a sequence cut off by the
    // end: with two bytes left and extra 2, 2 <= 2 fails.
    if (c > 0xf4 || text.size() - i <= extra)
      return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
        return false;
    }
    i += extra + 1;
  }
  return true;
}

// Lets unique_ptr release OpenSSL objects with their matching free functions.
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers)
    names.push_back(header.first);
  return names;
}

ScriptedReply ScriptedReply::json(int status, const Json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = body.dump();
  return reply;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

struct FakeService::Impl {
  // A handler, when set, wins; otherwise replies are consumed in order through next.
  struct Route {
    std::vector<ScriptedReply> replies;
    std::size_t next = 0;
    ReplyHandler handler;
  };

  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::filesystem::path dir;
  // True only when start made the folder with mkdtemp; only then does the destructor delete it.
  bool owns_dir = false;
  std::filesystem::path ca_file;

  // Guards every field from here down; the fields above are set once in start before the acceptor
  // thread exists.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // Keyed by the exact method and the path without its query, both compared case-sensitively.
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<RecordedRequest> recorded;
  std::function<void(const RecordedRequest&)> observer;
  // Connection serial counter; the first accepted connection gets 1.
  int accepted = 0;
  std::uint64_t endless_sent = 0;
  // Sockets of live connections, kept so stop can shut them down and unblock workers stuck in
  // SSL_read or SSL_write.
  std::set<int> open_fds;
  std::thread acceptor;
  std::vector<std::thread> workers;

  void accept_loop();
  void serve(int fd, int serial);
  void send_endless(SSL* ssl, const ScriptedReply& reply);
  ScriptedReply reply_for(const RecordedRequest& request);
  // Sleeps for `delay` unless the service stops first; false when it stopped.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns the predicate's value, true when stopping was set, so it
    // is negated: true means the whole delay passed.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }
};

namespace {

// Reads from one TLS connection into a buffer.
class Reader {
 public:
  explicit Reader(SSL* ssl) : ssl_(ssl) {}
  // Appends one SSL_read of up to 16 KiB; false on close or error, which every caller treats as
  // the end of the connection.
  bool more() {
    char chunk[16384];
    int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0)
      return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Fills until `delimiter` is present; the position after it, or npos.
  std::size_t until(std::string_view delimiter, std::size_t limit) {
    std::size_t at;
    while ((at = buffer_.find(delimiter)) == std::string::npos) {
      // The limit is checked only before each read, so the buffer may pass it by up to one 16 KiB
      // chunk before giving up. The returned offset counts from the buffer start, so take(result)
      // consumes through the delimiter.
      if (buffer_.size() > limit || !more())
        return std::string::npos;
    }
    return at + delimiter.size();
  }
  // Blocks until at least count bytes are buffered; bytes beyond count stay for the next request
  // on a kept-alive connection.
  bool fill(std::size_t count) {
    while (buffer_.size() < count) {
      if (!more())
        return false;
    }
    return true;
  }
  // Removes only the first count bytes; pipelined data after them remains buffered.
  std::string take(std::size_t count) {
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  SSL* ssl_;
  std::string buffer_;
};

// SSL_write may take less than offered, so this loops on the remainder, offering at most 1 MiB per
// call to keep the length within int.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n =
        SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Parses the head; false when it is not an HTTP/1.x request.
bool parse_head(std::string_view head, RecordedRequest& request) {
  // The head always ends with the CRLF pair that until found, so this CRLF exists.
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // Splitting at the first and last space lets a target contain spaces: "GET /a b HTTP/1.1" gives
  // method GET and target "/a b". A line with a single space (first == last) is rejected.
  auto first = line.find(' ');
  auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last ||
      !line.substr(last + 1).starts_with("HTTP/1."))
    return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  // Target "/v1/x?y=1&z" gives path "/v1/x" and query "y=1&z"; without '?', substr(0, npos) keeps
  // the whole target as the path.
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // The empty line of the final CRLF pair ends the headers.
    if (header.empty())
      break;
    auto colon = header.find(':');
    if (colon == std::string_view::npos)
      return false;
    // Names are stored as sent (untrimmed, original case) and duplicates are all kept in order;
    // only values are trimmed.
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(trim(header.substr(colon + 1))));
  }
  return true;
}

// Chunked transfer coding takes precedence over Content-Length; with neither header the body stays
// empty and this succeeds.
bool read_body(Reader& reader, RecordedRequest& request) {
  auto encoding = request.header("Transfer-Encoding");
  if (encoding && equals_ignoring_case(trim(*encoding), "chunked")) {
    for (;;) {
      std::size_t line = reader.until("\r\n", 1024);
      if (line == std::string::npos)
        return false;
      std::string size_text = reader.take(line);
      // strtoul stops at the first non-hex character, so chunk extensions and the CRLF are
      // ignored: "1a;x\r\n" gives 26.
      std::size_t size = std::strtoul(size_text.c_str(), nullptr, 16);
      if (size == 0) {
        // Trailer lines up to the empty line that ends the message.
        for (;;) {
          std::size_t end = reader.until("\r\n", kMaxHead);
          if (end == std::string::npos)
            return false;
          if (reader.take(end) == "\r\n")
            return true;
        }
      }
      // The cap applies to the running decoded total; size + 2 covers the chunk data and its
      // trailing CRLF, which is then discarded.
      if (request.body.size() + size > kMaxBody || !reader.fill(size + 2))
        return false;
      request.body += reader.take(size);
      reader.take(2);
    }
  }
  auto length = request.header("Content-Length");
  if (!length)
    return true;
  // strtoull reads the leading digits; a value with none parses as 0 and gives an empty body.
  std::size_t size = std::strtoull(length->c_str(), nullptr, 10);
  if (size > kMaxBody || !reader.fill(size))
    return false;
  request.body = reader.take(size);
  return true;
}

// announced is used only when the reply carries neither Content-Length nor Transfer-Encoding,
// which lets the fault paths announce a length they then do not send.
std::string serialize_head(const ScriptedReply& reply, std::size_t announced) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  head += reason_phrase(reply.status);
  head += "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  if (!find_header(reply.headers, "Content-Length") &&
      !find_header(reply.headers, "Transfer-Encoding"))
    head += "Content-Length: " + std::to_string(announced) + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

// The handler is copied out and called after the lock is released, so it may call FakeService
// methods that lock the mutex. An unknown method and path pair gets a 404 JSON reply.
ScriptedReply FakeService::Impl::reply_for(const RecordedRequest& request) {
  ReplyHandler handler;
  {
    std::lock_guard lock(mutex);
    auto route = routes.find({request.method, request.path});
    if (route == routes.end())
      return ScriptedReply::json(404, Json{{"error", "not_found"}});
    if (route->second.handler) {
      handler = route->second.handler;
    } else {
      auto& replies = route->second.replies;
      // Clamped to the last index: with three replies, successive requests get indices 0, 1, 2, 2,
      // 2.
      std::size_t index = std::min(route->second.next, replies.size() - 1);
      route->second.next = index + 1;
      return replies[index];
    }
  }
  return handler(request);
}

// stop shuts down the listening socket, which makes a blocked accept return; stopping is then
// checked under the lock, and a connection accepted in that race is closed unserved. Workers are
// appended under the same lock, which stop relies on when it swaps them out after joining this
// thread.
void FakeService::Impl::accept_loop() {
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    std::lock_guard lock(mutex);
    if (stopping) {
      if (fd >= 0)
        ::close(fd);
      return;
    }
    // A failed accept while not stopping is retried.
    if (fd < 0)
      continue;
    int serial = ++accepted;
    open_fds.insert(fd);
    workers.emplace_back([this, fd, serial] { serve(fd, serial); });
  }
}

// A chunked body that never ends: the scripted body, then chunks of blanks until a write fails
// (the client closed) or the service stops. Bounded all the same, so that a client that reads
// everything cannot keep a test running for ever.
void FakeService::Impl::send_endless(SSL* ssl, const ScriptedReply& reply) {
  // Gives up after 2 GiB of payload (2 << 30 bytes) in 64 KiB blank chunks, about 32768 chunks for
  // an empty body.
  constexpr std::uint64_t kGiveUpAfter = std::uint64_t{2} << 30;
  constexpr std::size_t kBlanks = std::size_t{64} << 10;
  ScriptedReply head = reply;
  // With Transfer-Encoding present, serialize_head adds no Content-Length, so the 0 passed below
  // is never sent.
  head.headers.emplace_back("Transfer-Encoding", "chunked");
  // Frames data as one chunk: hex size, CRLF, data, CRLF; 65536 blanks give the size line "10000".
  auto chunk = [](std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
  };
  // Adds payload bytes, not chunk framing, to the shared total, and reports false once stop has
  // begun so the loop ends.
  auto count = [&](std::size_t bytes) {
    std::lock_guard lock(mutex);
    endless_sent += bytes;
    return !stopping;
  };
  // An empty body is left out rather than sent as a zero-size chunk, which would end the chunked
  // body at once.
  if (!write_all(ssl, serialize_head(head, 0) + (reply.body.empty() ? "" : chunk(reply.body))) ||
      !count(reply.body.size()))
    return;
  const std::string blanks = chunk(std::string(kBlanks, ' '));
  for (std::uint64_t sent = reply.body.size(); sent < kGiveUpAfter; sent += kBlanks) {
    if (!write_all(ssl, blanks) || !count(kBlanks))
      return;
  }
}

// Handles requests in sequence on one connection until the peer closes, a read fails, a fault or
// Connection: close ends it, or stop shuts the socket down.
void FakeService::Impl::serve(int fd, int serial) {
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  // A failed handshake skips straight to releasing the socket.
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    Reader reader(ssl.get());
    for (;;) {
      std::size_t head_end = reader.until("\r\n\r\n", kMaxHead);
      if (head_end == std::string::npos)
        break;
      RecordedRequest request;
      request.connection = serial;
      // until returned the offset past the blank line, so take removes the whole head and leaves
      // any body bytes buffered.
      if (!parse_head(reader.take(head_end), request)) {
        write_all(ssl.get(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        break;
      }
      if (!read_body(reader, request))
        break;
      // The request is recorded and waiters woken before the reply is chosen, so wait_for_requests
      // also sees requests that then get a fault or delay. The observer is copied under the lock
      // and called outside it so it may call back into the service.
      std::function<void(const RecordedRequest&)> notify;
      {
        std::lock_guard lock(mutex);
        recorded.push_back(request);
        notify = observer;
      }
      changed.notify_all();
      if (notify)
        notify(request);
      ScriptedReply reply = reply_for(request);
      // wait returns false once stop begins, which ends the connection without a reply.
      if (reply.delay.count() > 0 && !wait(reply.delay))
        break;
      using Fault = ScriptedReply::Fault;
      if (reply.fault == Fault::close_without_reply)
        break;
      if (reply.fault == Fault::garbage_head) {
        write_all(ssl.get(), "this is not HTTP\r\n\r\n");
        break;
      }
      if (reply.fault == Fault::truncate_body || reply.fault == Fault::stall_body) {
        // Announces at least 10 bytes so even an empty body falls short: a 4-byte body announces
        // 10 and sends 2 bytes; a 100-byte body announces 100 and sends 50.
        std::size_t announced = std::max<std::size_t>(reply.body.size(), 10);
        if (!write_all(ssl.get(), serialize_head(reply, announced) +
                                      reply.body.substr(0, reply.body.size() / 2)))
          break;
        if (reply.fault == Fault::stall_body) {
          // Holds the connection open and silent until stop runs.
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stopping; });
        }
        break;
      }
      if (reply.fault == Fault::endless_body) {
        send_endless(ssl.get(), reply);
        break;
      }
      if (!write_all(ssl.get(), serialize_head(reply, reply.body.size()) + reply.body))
        break;
      // Only the token close, in any case, ends keep-alive; otherwise the loop reads the next
      // request.
      auto connection = request.header("Connection");
      if (connection && equals_ignoring_case(*connection, "close"))
        break;
    }
  }
  // Removing from open_fds and closing under the lock means stop never shuts down a descriptor
  // number this thread has already closed and the system may have reused.
  std::lock_guard lock(mutex);
  open_fds.erase(fd);
  ::close(fd);
}

FakeService::FakeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop joins every thread before the folder holding ca.pem is removed; removal errors are ignored.
FakeService::~FakeService() {
  stop();
  if (impl_->owns_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->dir, ignored);
  }
}

std::unique_ptr<FakeService> FakeService::start(Options options) {
  // A client that gives up mid-reply must not kill the test program with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  if (options.dir.empty()) {
    // mkdtemp replaces the X's in place, so pattern then holds the new folder's path.
    char pattern[] = "/tmp/velamark-fake-service.XXXXXX";
    if (!::mkdtemp(pattern))
      return nullptr;
    impl->dir = pattern;
    impl->owns_dir = true;
  } else {
    impl->dir = options.dir;
    std::filesystem::create_directories(impl->dir);
  }

  // A fresh CA and server certificate for each start; only the CA certificate is written out, for
  // clients to trust.
  TestPki pki = make_test_pki();
  impl->ca_file = impl->dir / "ca.pem";
  {
    std::ofstream out(impl->ca_file, std::ios::binary | std::ios::trunc);
    out << pki.ca_cert_pem;
    // Checking the stream after writing catches both a failed open and a failed write.
    if (!out)
      return nullptr;
  }

  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx)
    return nullptr;
  BIO* cert_bio =
      BIO_new_mem_buf(pki.server_cert_pem.data(), static_cast<int>(pki.server_cert_pem.size()));
  // The certificate and key are parsed from memory; a parse failure leaves a null pointer, which
  // makes loaded false.
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(pki.server_key_pem.data(), static_cast<int>(pki.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  bool loaded = cert && key && SSL_CTX_use_certificate(impl->ctx.get(), cert) == 1 &&
                SSL_CTX_use_PrivateKey(impl->ctx.get(), key) == 1;
  // Once loaded, the context holds its own references, so the local ones are released either way;
  // both free functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded)
    return nullptr;

  auto listening = listen_on_loopback(options.port);
  if (!listening)
    return nullptr;
  impl->listen_fd = listening->fd;
  impl->port = listening->port;
  // The acceptor gets a raw pointer, which stays valid because the destructor's stop joins the
  // thread before impl_ is destroyed.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<FakeService>(new FakeService(std::move(impl)));
}

std::uint16_t FakeService::port() const {
  return impl_->port;
}

std::string FakeService::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const std::filesystem::path& FakeService::ca_file() const {
  return impl_->ca_file;
}

// A one-element sequence, so the same reply repeats for every request.
void FakeService::on(std::string method, std::string path, ScriptedReply reply) {
  on_sequence(std::move(method), std::move(path), {std::move(reply)});
}

void FakeService::on_sequence(std::string method, std::string path,
                              std::vector<ScriptedReply> replies) {
  // An empty list is ignored and leaves any existing route in place, which also keeps reply_for
  // from indexing an empty list.
  if (replies.empty())
    return;
  std::lock_guard lock(impl_->mutex);
  // Registering again replaces the route and restarts its sequence at the first reply.
  impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{std::move(replies), 0, {}};
}

void FakeService::on_handler(std::string method, std::string path, ReplyHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Exact match on the path without its query.
std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& request : impl_->recorded) {
    if (request.path == path)
      out.push_back(request);
  }
  return out;
}

// Counts every request recorded since the last clear_requests, on any path; the predicate is
// rechecked on each notify from serve.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

std::uint64_t FakeService::endless_bytes_sent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->endless_sent;
}

int FakeService::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

void FakeService::set_observer(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

// Idempotent through stopping. It marks stopping and shuts down the listener so accept returns,
// wakes delays and stalls, joins the acceptor so no new worker appears, then shuts down each live
// connection so blocked reads and writes fail. Workers are joined outside the lock because each
// takes the mutex as it exits; the listener is closed last, and only once, since a second call
// returns early.
void FakeService::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping)
      return;
    impl_->stopping = true;
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  if (impl_->acceptor.joinable())
    impl_->acceptor.join();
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

// Unknown keys are ignored and missing ones keep ScriptedReply's defaults (status 200, no delay,
// no fault); any present key of the wrong type makes the whole spec invalid.
std::optional<ScriptedReply> reply_from_json(const Json& spec) {
  if (!spec.is_object())
    return std::nullopt;
  ScriptedReply reply;
  if (auto status = spec.find("status"); status != spec.end()) {
    if (!status->is_number_integer())
      return std::nullopt;
    reply.status = status->get<int>();
  }
  if (auto headers = spec.find("headers"); headers != spec.end()) {
    if (!headers->is_array())
      return std::nullopt;
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::nullopt;
      reply.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  // Body sources are tried in the order json, body, body_base64; the first one present is the only
  // one read.
  if (auto json = spec.find("json"); json != spec.end()) {
    reply.body = json->dump();
    // Content-Type is added only for a JSON body and only when the given headers lack one in any
    // case.
    if (!find_header(reply.headers, "Content-Type"))
      reply.headers.emplace_back("Content-Type", "application/json");
  } else if (auto body = spec.find("body"); body != spec.end()) {
    if (!body->is_string())
      return std::nullopt;
    reply.body = body->get<std::string>();
  } else if (auto encoded = spec.find("body_base64"); encoded != spec.end()) {
    if (!encoded->is_string())
      return std::nullopt;
    auto decoded = base64_decode(encoded->get<std::string>());
    if (!decoded)
      return std::nullopt;
    reply.body.assign(decoded->begin(), decoded->end());
  }
  if (auto delay = spec.find("delay_ms"); delay != spec.end()) {
    // Only non-negative integers pass, so -5 or 1.5 are rejected.
    if (!delay->is_number_unsigned())
      return std::nullopt;
    reply.delay = std::chrono::milliseconds(delay->get<std::uint64_t>());
  }
  if (auto fault = spec.find("fault"); fault != spec.end()) {
    static const std::map<std::string, ScriptedReply::Fault> kFaults = {
        {"none", ScriptedReply::Fault::none},
        {"close_without_reply", ScriptedReply::Fault::close_without_reply},
        {"truncate_body", ScriptedReply::Fault::truncate_body},
        {"stall_body", ScriptedReply::Fault::stall_body},
        {"garbage_head", ScriptedReply::Fault::garbage_head},
        {"endless_body", ScriptedReply::Fault::endless_body}};
    // "none" is accepted and maps to no fault.
    if (!fault->is_string() || !kFaults.contains(fault->get<std::string>()))
      return std::nullopt;
    reply.fault = kFaults.at(fault->get<std::string>());
  }
  return reply;
}

// Headers become [name, value] pairs in received order, duplicates kept. A body that passes
// is_utf8, an empty one included, goes out as "body"; other bytes go out base64-encoded under
// "body_base64".
Json request_to_json(const RecordedRequest& request) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers)
    headers.push_back(Json::array({name, value}));
  Json out = {{"method", request.method},
              {"target", request.target},
              {"path", request.path},
              {"query", request.query},
              {"headers", headers}};
  if (is_utf8(request.body)) {
    out["body"] = request.body;
  } else {
    out["body_base64"] = base64_encode(request.body);
  }
  out["connection"] = request.connection;
  return out;
}

}  // namespace velamark::testing
