#include "api/http_client.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "api/curl_library.hpp"

namespace velamark {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_library()->easy_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const noexcept { curl_library()->share_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_library()->slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const noexcept { curl_library()->mime_free(mime); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_library()->url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const noexcept { curl_library()->free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What the callbacks collect during one exchange.
struct Exchange {
  std::size_t max_body = 0;        // of a successful reply
  std::size_t max_error_body = 0;  // of any other
  bool body_overflow = false;
  bool error_body_cut = false;  // a failed reply's body passed its size and was left unread
  bool head_complete = false;   // the head of a final (non-1xx) reply has been read
  long head_status = 0;
  HeaderList headers;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  const bool success = exchange->head_status >= 200 && exchange->head_status <= 299;
  if (exchange->body.size() + length > (success ? exchange->max_body : exchange->max_error_body)) {
    // Either way the transfer stops here. A failed reply's status still says what it means.
    if (success) {
      exchange->body_overflow = true;
    } else {
      exchange->error_body_cut = true;
      exchange->body.clear();
    }
    return 0;
  }
  try {
    exchange->body.append(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  try {
    if (line.starts_with("HTTP/")) {
      // A new head: an interim reply, a redirect hop or the final reply.
      exchange->headers.clear();
      exchange->head_complete = false;
      auto space = line.find(' ');
      exchange->head_status = space == std::string_view::npos
                                  ? 0
                                  : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (trim(line).empty()) {
      if (exchange->head_status >= 200)
        exchange->head_complete = true;
    } else if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation of the previous header's value.
      if (!exchange->headers.empty()) {
        exchange->headers.back().second.push_back(' ');
        exchange->headers.back().second.append(trim(line));
      }
    } else {
      auto colon = line.find(':');
      if (colon != std::string_view::npos)
        exchange->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;
  }
  return length;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
void unlock_share(CURL*, curl_lock_data data, void* user) noexcept;

// `tunnel_status` is a proxy's answer to CONNECT, 0 when there was none.
TransportFailure classify(CURLcode code, const Exchange& exchange, long tunnel_status) {
  // A proxy that refused the tunnel (it could not reach the service, say): no connection.
  if (tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299))
    return TransportFailure::connect;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FILESIZE_EXCEEDED:
      return TransportFailure::reply;
    default:
      break;
  }
  if (exchange.body_overflow || exchange.head_complete)
    return TransportFailure::reply;  // the head was read; the body was not
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return TransportFailure::connect;
    default:
      return TransportFailure::request;
  }
}

struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const CurlLibrary& curl, const std::string& url) {
  UrlHandle handle(curl.url());
  if (!handle || curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl.url_get(handle.get(), which, &raw, flags) != CURLUE_OK)
      return std::nullopt;
    CurlText text(raw);
    std::string value(text.get());
    for (auto& c : value)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port)
    return std::nullopt;
  return Origin{*scheme, *host, *port};
}

// Headers that carry the account's credentials.
bool is_credential_header(std::string_view name) {
  return header_name_equals(name, "Authorization") || header_name_equals(name, "X-Api-Key") ||
         header_name_equals(name, "Cookie") || header_name_equals(name, "Proxy-Authorization");
}

}  // namespace

// Idle easy handles kept between requests. Each keeps its own live connections (curl does not
// support one connection cache used by concurrent threads), so a request reuses the connection
// of the handle it takes; name lookups and TLS sessions are shared by all handles.
constexpr std::size_t kMaxIdleHandles = 8;

struct HttpClient::Impl {
  HttpClientOptions options;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // libcurl and the share of name lookups and TLS sessions, made by the first request.
  std::once_flag ready_once;
  const CurlLibrary* curl = nullptr;
  ShareHandle share;
  std::mutex pool_mutex;
  std::vector<EasyHandle> idle;  // declared after `share`: released before it

  // Whether requests can be made; loads the library at the first call.
  bool ready() {
    std::call_once(ready_once, [this] { curl = make_share(); });
    return curl != nullptr;
  }
  const CurlLibrary* make_share();

  // The most recently used idle handle, or a new one (null when curl cannot make one).
  EasyHandle acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return EasyHandle(curl->easy_init());
  }
  void release(EasyHandle handle) {
    std::lock_guard lock(pool_mutex);
    if (idle.size() < kMaxIdleHandles)
      idle.push_back(std::move(handle));
  }

  // One hop of an exchange: no redirect is followed here.
  HttpOutcome perform(const std::string& method, const std::string& url, const HttpRequest& request,
                      bool with_body, std::optional<Clock::time_point> deadline,
                      std::string* redirect_to);
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
  auto* impl = static_cast<HttpClient::Impl*>(user);
  impl->locks[static_cast<std::size_t>(data) % impl->locks.size()].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) noexcept {
  auto* impl = static_cast<HttpClient::Impl*>(user);
  impl->locks[static_cast<std::size_t>(data) % impl->locks.size()].unlock();
}

}  // namespace

HttpOutcome HttpClient::Impl::perform(const std::string& method, const std::string& url,
                                      const HttpRequest& request, bool with_body,
                                      std::optional<Clock::time_point> deadline,
                                      std::string* redirect_to) {
  auto fail = [](TransportFailure kind, CURLcode code = CURLE_OK) {
    return HttpOutcome(TransportError{kind, static_cast<int>(code)});
  };

  // Declared first so that they outlive the handle's use of them: the lease resets the handle's
  // options before it goes back to the pool.
  MimeHandle mime;
  HeaderSlist header_list;
  struct Lease {
    Impl& impl;
    EasyHandle handle;
    ~Lease() {
      if (handle) {
        impl.curl->easy_reset(handle.get());
        impl.release(std::move(handle));
      }
    }
  } lease{*this, acquire()};
  if (!lease.handle)
    return fail(TransportFailure::request);
  CURL* h = lease.handle.get();
  Exchange exchange;
  exchange.max_body =
      std::min(options.max_body_bytes, request.reply_limit().value_or(options.max_body_bytes));
  exchange.max_error_body = kMaxErrorBodyBytes;

  auto add_line = [&](const std::string& line) {
    curl_slist* next = curl->slist_append(header_list.get(), line.c_str());
    if (!next)
      return false;
    header_list.release();
    header_list.reset(next);
    return true;
  };

  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (curl->easy_setopt(h, option, value) != CURLE_OK)
      ok = false;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, share.get());
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by send(), which checks each hop
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy's answer to CONNECT is not the service's reply: its head must not count as one.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) {
    set(CURLOPT_CAINFO, options.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0)
      return fail(TransportFailure::timeout, CURLE_OPERATION_TIMEDOUT);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (with_body && request.body_kind() == HttpRequest::BodyKind::raw) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body().size()));
    set(CURLOPT_POSTFIELDS, request.body().data());
    if (!request.content_type().empty())
      ok = ok && add_line("Content-Type: " + request.content_type());
  } else if (with_body && request.body_kind() == HttpRequest::BodyKind::multipart) {
    mime.reset(curl->mime_init(h));
    if (!mime)
      return fail(TransportFailure::request);
    for (const auto& field : request.multipart()) {
      curl_mimepart* part = curl->mime_addpart(mime.get());
      if (!part || curl->mime_name(part, field.name.c_str()) != CURLE_OK ||
          curl->mime_data(part, field.data.data(), field.data.size()) != CURLE_OK)
        return fail(TransportFailure::request);
      if (!field.file_name.empty() &&
          curl->mime_filename(part, field.file_name.c_str()) != CURLE_OK)
        return fail(TransportFailure::request);
      if (!field.content_type.empty() &&
          curl->mime_type(part, field.content_type.c_str()) != CURLE_OK)
        return fail(TransportFailure::request);
    }
    set(CURLOPT_MIMEPOST, mime.get());
  } else if (method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  }

  const HeaderList& headers = request.headers();
  for (const auto& [name, value] : headers) {
    // "Name;" is how curl sends a header whose value is empty.
    ok = ok && add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before large bodies, and no "Accept: */*" of the
  // library's own: a request carries only the Accept header its caller chose, if any.
  ok = ok && add_line("Expect:");
  bool has_accept = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Accept") == 0;
  });
  if (!has_accept)
    ok = ok && add_line("Accept:");
  set(CURLOPT_HTTPHEADER, header_list.get());
  if (!ok)
    return fail(TransportFailure::request);

  CURLcode code = curl->easy_perform(h);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.error_body_cut)) {
    long tunnel_status = 0;
    curl->easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    TransportError error{classify(code, exchange, tunnel_status), static_cast<int>(code)};
    if (error.kind == TransportFailure::reply && exchange.head_complete)
      error.status = static_cast<std::uint16_t>(exchange.head_status);
    return error;
  }

  long status = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 100 || status > 999)
    return fail(TransportFailure::request);
  if (redirect_to) {
    redirect_to->clear();
    char* location = nullptr;
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      *redirect_to = location;
  }
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  return response;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (!options.ca_file) {
    // The OpenSSL convention: SSL_CERT_FILE names the trust store to use instead of the system's.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
      options.ca_file = std::string(file);
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

const CurlLibrary* HttpClient::Impl::make_share() {
  const CurlLibrary* library = curl_library();
  if (!library)
    return nullptr;
  share.reset(library->share_init());
  if (!share)
    return nullptr;
  CURLSH* handle = share.get();
  const bool ok =
      library->share_setopt(handle, CURLSHOPT_LOCKFUNC, &lock_share) == CURLSHE_OK &&
      library->share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlock_share) == CURLSHE_OK &&
      library->share_setopt(handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
      library->share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      library->share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    share.reset();
    return nullptr;
  }
  return library;
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers()) {
    if (!is_valid_header(name, value))
      return TransportError{TransportFailure::request};
  }
  std::optional<Clock::time_point> deadline;
  if (auto limit = request.time_limit())
    deadline = Clock::now() + *limit;
  if (!impl_->ready())
    return TransportError{TransportFailure::request};
  const CurlLibrary& curl = *impl_->curl;

  const bool carries_body = request.body_kind() != HttpRequest::BodyKind::none;
  const bool carries_credentials =
      std::any_of(request.headers().begin(), request.headers().end(),
                  [](const auto& header) { return is_credential_header(header.first); });
  auto first_origin = origin_of(curl, request.url());
  std::string method = request.method();
  std::string url = request.url();
  bool with_body = true;
  std::string next;
  for (int hop = 0;; ++hop) {
    HttpOutcome outcome = impl_->perform(method, url, request, with_body, deadline, &next);
    if (!outcome.ok() || next.empty())
      return outcome;
    if (hop >= impl_->options.max_redirects)
      return TransportError{TransportFailure::reply, CURLE_TOO_MANY_REDIRECTS};
    auto target = origin_of(curl, next);
    // A redirect may not leave TLS once it was used, nor go to a scheme other than HTTP(S).
    if (!target || !first_origin || (target->scheme != "https" && target->scheme != "http") ||
        (first_origin->scheme == "https" && target->scheme != "https"))
      return TransportError{TransportFailure::reply, CURLE_UNSUPPORTED_PROTOCOL};
    std::uint16_t status = outcome.response().status;
    // As browsers do: 303 always becomes a GET, and so do 301 and 302 after a POST.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD")
        method = "GET";
      with_body = false;
    }
    // Another origin receives neither the body nor the credentials meant for the service.
    if (*target != *first_origin && (carries_body || carries_credentials))
      return TransportError{TransportFailure::reply};
    url = next;
  }
}

std::optional<HttpResponse> take_reply_or_status(HttpOutcome& outcome) {
  if (outcome.ok())
    return std::move(outcome.response());
  const TransportError& error = outcome.error();
  if (error.kind != TransportFailure::reply || error.status == 0)
    return std::nullopt;
  HttpResponse head_only;
  head_only.status = error.status;
  return head_only;
}

}  // namespace velamark
