#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace velamark {

// The user agent every request to the service carries.
inline constexpr std::string_view kUserAgent = "VelamarkDesktop/0.4.1";

// Header name and value pairs, in the order they are sent or were received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body. A part with a file name is sent as a file upload.
struct MultipartField {
  std::string name;
  std::string data;
  std::string file_name;     // empty: a plain field
  std::string content_type;  // empty: none sent
};

// A request as the caller prepares it: method, address, headers and body. It carries its own
// time-out; the client has none of its own.
class HttpRequest {
 public:
  enum class BodyKind { none, raw, multipart };

  static HttpRequest get(std::string url) { return HttpRequest("GET", std::move(url)); }
  static HttpRequest post(std::string url) { return HttpRequest("POST", std::move(url)); }

  // Appends a header; an earlier header of the same name stays.
  HttpRequest& add_header(std::string name, std::string value);
  // A JSON body, sent compact with the content type "application/json".
  HttpRequest& json_body(const Json& body);
  // An application/x-www-form-urlencoded body of the pairs, in their order.
  HttpRequest& form_body(const HeaderList& pairs);
  // A multipart/form-data body of the fields, in their order.
  HttpRequest& multipart_body(std::vector<MultipartField> fields);
  HttpRequest& raw_body(std::string body, std::string content_type);
  // Bounds the whole exchange, from connecting until the body is read, redirects included.
  HttpRequest& timeout(std::chrono::milliseconds limit);
  // The largest successful reply body this request can bring, below the client's own ceiling:
  // a longer one fails as a reply failure as soon as it passes the size, rather than being read.
  HttpRequest& max_reply_bytes(std::size_t limit);

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const HeaderList& headers() const { return headers_; }
  BodyKind body_kind() const { return body_kind_; }
  const std::string& body() const { return body_; }
  const std::string& content_type() const { return content_type_; }
  const std::vector<MultipartField>& multipart() const { return parts_; }
  std::optional<std::chrono::milliseconds> time_limit() const { return timeout_; }
  std::optional<std::size_t> reply_limit() const { return reply_limit_; }

 private:
  HttpRequest(std::string method, std::string url)
      : method_(std::move(method)), url_(std::move(url)) {}

  std::string method_;
  std::string url_;
  HeaderList headers_;
  BodyKind body_kind_ = BodyKind::none;
  std::string body_;
  std::string content_type_;
  std::vector<MultipartField> parts_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::size_t> reply_limit_;
};

// The most of a failed reply's body that is read: its mapping needs only a short error code.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// A reply of any status: the status, the final reply's headers in the order received, and the
// whole body. The body of a reply whose status is not a success is read only up to
// kMaxErrorBodyBytes: a longer one is left unread and comes back empty, so that the status
// decides what it means.
struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// How a request failed before a whole reply was read.
enum class TransportFailure {
  timeout,  // the request's time-out elapsed, at any stage
  reply,    // following a redirect, or reading or decoding the reply body
  connect,  // the connection could not be established: name, TCP, TLS, proxy
  request,  // anything else: building or sending the request, reading the reply's head
};

struct TransportError {
  TransportFailure kind;
  int client_code = 0;       // the HTTP library's own code, for tests and diagnostics
  std::uint16_t status = 0;  // a reply failure's status when the head came but not the body

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// Either a reply or the transport failure that prevented one.
class HttpOutcome {
 public:
  HttpOutcome(HttpResponse response) : state_(std::move(response)) {}
  HttpOutcome(TransportError error) : state_(error) {}

  bool ok() const { return state_.index() == 0; }
  HttpResponse& response() { return std::get<0>(state_); }
  const HttpResponse& response() const { return std::get<0>(state_); }
  const TransportError& error() const { return std::get<1>(state_); }

 private:
  std::variant<HttpResponse, TransportError> state_;
};

// For readers that take a body they cannot read as no body: the reply, or a reply whose body
// could not be read with its status and an empty body. Nothing when no reply came (then
// `outcome` still holds why).
std::optional<HttpResponse> take_reply_or_status(HttpOutcome& outcome);

struct HttpClientOptions {
  std::string user_agent = std::string(kUserAgent);
  // The trust store: this file when set, else the file named by SSL_CERT_FILE when that is
  // set, else the system's store.
  std::optional<std::string> ca_file;
  // A successful reply body above this size fails as a reply failure instead of exhausting
  // memory, whatever the request allows.
  std::size_t max_body_bytes = std::size_t{256} << 20;
  int max_redirects = 10;
};

// The one HTTPS client of the program: certificates verified, proxies from the environment,
// redirects followed (never to another origin for a request that carries a body or credentials:
// that is a reply failure), connections, name lookups and TLS sessions kept between requests. Safe
// to use from several threads at once; each call blocks its caller until the exchange ends.
class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpOutcome send(const HttpRequest& request);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The application/x-www-form-urlencoded serialisation of the pairs (URL Standard): "&" between
// pairs, "=" inside them, a space as "+", every byte but ASCII letters, digits and "*-._"
// percent-encoded in upper case.
std::string form_urlencode(const HeaderList& pairs);

// Header names compare without regard to ASCII case.
bool header_name_equals(std::string_view a, std::string_view b);

// True when a header can be sent as given: a non-empty token name and a value without line
// breaks or NUL bytes. Anything else could smuggle further headers into the request.
bool is_valid_header(std::string_view name, std::string_view value);

}  // namespace velamark
