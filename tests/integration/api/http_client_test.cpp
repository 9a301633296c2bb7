// The HTTP client and the request envelope against a real TLS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/http_client.hpp"
#include "api/request.hpp"
#include "support/connect_proxy.hpp"
#include "support/local_service.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ScriptedReply;
using Fault = ScriptedReply::Fault;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto local = testing::start_local_service();
    // An ASSERT inside SetUp ends the test before its body runs, so no test body ever sees a null
    // service or client.
    ASSERT_TRUE(local);
    service = std::move(local->service);
    client = local->client;
  }

  // Appends the path to the service's base URL, e.g. "/ping" becomes the base followed by "/ping".
  std::string url(std::string_view path) const { return service->base_url() + std::string(path); }

  // Sends through send_request_with, the envelope path, not through client->send. The account
  // headers come from a provider that always returns the given list. The default empty list adds
  // no account headers, and the default time-out is 10s.
  Result<RawReply> send(HttpRequest request, HeaderList account = {},
                        std::chrono::milliseconds timeout = 10s) {
    // The lambda captures `account` by value, so the provider owns its own copy of the headers
    // rather than pointing into this call's frame.
    return send_request_with(std::move(request), timeout, *client,
                             [account] { return Result<HeaderList>(account); });
  }

  // The fixture owns the service, so each test's recorded requests and connection counts start
  // empty and end with the test.
  std::unique_ptr<FakeService> service;
  std::shared_ptr<HttpClient> client;
};

// The envelope adds two fixed headers and then the account's headers in the order given, while the
// client's own headers stay unchanged.
TEST_F(ServiceTest, EnvelopeHeadersGoOutInOrderBehindTheClientsOwn) {
  service->on("POST", "/v1/anonymize",
              ScriptedReply::json(200, {{"safe", true}, {"anonymized_text", "x"}}));
  auto reply = send(HttpRequest::post(url("/v1/anonymize")).json_body({{"text", "Mario"}}),
                    {{"Authorization", "Bearer secret-token"}, {"X-Team-ID", "T1"}});
  ASSERT_TRUE(reply.ok()) << error_code_name(reply.error().code);
  EXPECT_EQ(reply->status, 200);
  auto object = parse_json_response(reply->status, reply->body);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ((*object)["anonymized_text"], "x");

  auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  // The JSON body is compared as an exact string, so it must be serialized compactly, with no
  // spaces after ':' or ','.
  EXPECT_EQ(request.body, R"({"text":"Mario"})");
  EXPECT_EQ(request.header("User-Agent"), "VelamarkDesktop/0.4.1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // No Expect header goes out, so the server never has to answer an interim continue step before
  // it reads the body.
  EXPECT_FALSE(request.header("Expect").has_value());
  // Our headers keep their order: the two fixed ones, then the account's.
  std::vector<std::string> ours;
  // Only the four headers under test are kept, so headers the HTTP library adds itself (Host,
  // Content-Length and so on) cannot disturb the order check.
  for (const auto& name : request.header_names()) {
    if (name == "X-Pii-Client" || name == "Accept" || name == "Authorization" ||
        name == "X-Team-ID")
      ours.push_back(name);
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"X-Pii-Client", "Accept", "Authorization", "X-Team-ID"}));
  EXPECT_EQ(request.header("X-Pii-Client"), "desktop");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
}

// This test calls client->send directly, with no envelope, so only the body encoders are
// exercised.
TEST_F(ServiceTest, FormAndMultipartBodiesKeepTheirOrder) {
  service->on("POST", "/form", ScriptedReply::json(200, Json::object()));
  service->on("POST", "/upload", ScriptedReply::json(200, Json::object()));
  auto form = client->send(HttpRequest::post(url("/form"))
                               .form_body({{"grant_type", "refresh_token"}, {"scope", "a b:c"}})
                               .timeout(10s));
  ASSERT_TRUE(form.ok());
  // The explicit length keeps the embedded NUL byte and what follows it; building from a plain C
  // string would stop at that NUL.
  std::string png("\x89PNG\r\n\x1a\n\0binary", 16);
  auto upload = client->send(HttpRequest::post(url("/upload"))
                                 .multipart_body({{"file", png, "screenshot.png", "image/png"},
                                                  {"domain", "hr_payroll", "", ""},
                                                  {"review_default", "visible", "", ""}})
                                 .timeout(10s));
  ASSERT_TRUE(upload.ok());

  auto form_request = service->requests_to("/form").at(0);
  EXPECT_EQ(form_request.header("Content-Type"), "application/x-www-form-urlencoded");
  // URL form encoding of "a b:c": the space becomes '+' and ':' becomes "%3A", giving "a+b%3Ac".
  // The two pairs keep the order they were given in.
  EXPECT_EQ(form_request.body, "grant_type=refresh_token&scope=a+b%3Ac");

  auto upload_request = service->requests_to("/upload").at(0);
  auto type = upload_request.header("Content-Type").value_or("");
  // The boundary is generated, so only the fixed prefix of the content type can be checked.
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string& body = upload_request.body;
  auto file =
      body.find("Content-Disposition: form-data; name=\"file\"; filename=\"screenshot.png\"");
  auto file_type = body.find("Content-Type: image/png", file);
  // The search for the raw image bytes starts at the file part's Content-Type line, so it shows
  // the binary data arrives intact after its own part header.
  auto file_data = body.find(png, file_type);
  auto domain = body.find("Content-Disposition: form-data; name=\"domain\"\r\n\r\nhr_payroll\r\n");
  auto review = body.find("name=\"review_default\"\r\n\r\nvisible\r\n");
  ASSERT_NE(file, std::string::npos);
  ASSERT_NE(file_type, std::string::npos);
  ASSERT_NE(file_data, std::string::npos);
  ASSERT_NE(domain, std::string::npos);
  ASSERT_NE(review, std::string::npos);
  // Parts must appear in the order they were listed: the file data first, then domain, then
  // review_default.
  EXPECT_LT(file_data, domain);
  EXPECT_LT(domain, review);
}

// Any HTTP status counts as a transport success. The reply is only judged later, when
// parse_json_response turns a 503 into an engine error.
TEST_F(ServiceTest, AnyStatusIsAReplyWithItsHeadersAndBody) {
  ScriptedReply reply = ScriptedReply::json(503, {{"error", "unavailable"}});
  reply.headers.emplace_back("x-pii-entity-count", "4");
  service->on("GET", "/status", reply);
  auto got = send(HttpRequest::get(url("/status")));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 503);
  // The header was scripted in lower case but is looked up in mixed case, so header lookup must
  // ignore case.
  EXPECT_EQ(got->header("X-PII-Entity-Count"), "4");
  // parse_json_response maps a 503 carrying {"error": "unavailable"} to ErrorCode::engine with
  // that string as its detail.
  EXPECT_EQ(parse_json_response(got->status, got->body).error(),
            AppError(ErrorCode::engine, "unavailable"));
}

// Both a reply whose head comes 5s late and a body that stalls after it has started must end at
// the request's time-out.
TEST_F(ServiceTest, TimeOutBoundsTheWholeExchange) {
  ScriptedReply slow = ScriptedReply::json(200, Json::object());
  slow.delay = 5s;
  service->on("GET", "/slow-head", slow);
  ScriptedReply stalled = ScriptedReply::json(200, {{"padding", std::string(1000, 'x')}});
  stalled.fault = Fault::stall_body;
  service->on("GET", "/slow-body", stalled);

  for (const char* path : {"/slow-head", "/slow-body"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    // A 400ms time-out, against a 5s delay. The bound of 3s leaves room for slow machines while
    // still proving the delay was not waited out.
    auto got = send(HttpRequest::get(url(path)), {}, 400ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), AppError(ErrorCode::timeout));
    EXPECT_LT(took, 3s);
  }
}

// Three requests in a row on a single accepted connection show that the connection is kept alive
// and reused.
TEST_F(ServiceTest, ConnectionIsReusedAndSharedAcrossThreads) {
  service->on("GET", "/ping", ScriptedReply::json(200, {{"ok", true}}));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(send(HttpRequest::get(url("/ping"))).ok());
  EXPECT_EQ(service->connections_accepted(), 1);

  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (send(HttpRequest::get(url("/ping"))).ok())
          ++succeeded;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // 6 threads times 5 calls gives 30 successes. The bound of 7 below allows the first connection
  // plus at most one more per thread.
  EXPECT_EQ(succeeded.load(), 30);
  // Concurrent requests open a few more connections, but far fewer than one per request.
  EXPECT_LE(service->connections_accepted(), 7);
}

TEST_F(ServiceTest, TrustStoreComesFromSslCertFileAndStrangersAreRefused) {
  // The value is copied into `saved` at once, because the string getenv returns may be overwritten
  // by a later setenv.
  const char* previous = std::getenv("SSL_CERT_FILE");
  std::string saved = previous ? previous : "";
  service->on("GET", "/ping", ScriptedReply::json(200, Json::object()));

  ::setenv("SSL_CERT_FILE", service->ca_file().c_str(), 1);
  // The variable is set before create(), because the client reads its trust store when it is
  // created.
  auto trusting = HttpClient::create();
  ASSERT_TRUE(trusting.ok());
  EXPECT_TRUE((*trusting)->send(HttpRequest::get(url("/ping")).timeout(10s)).ok());

  // Another service's CA does not vouch for this one.
  auto other = FakeService::start();
  ASSERT_TRUE(other);
  ::setenv("SSL_CERT_FILE", other->ca_file().c_str(), 1);
  auto stranger = HttpClient::create();
  // The environment is restored straight after create() and before any ASSERT, so a failing
  // assertion cannot leave SSL_CERT_FILE changed for later tests.
  if (previous)
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(stranger.ok());
  auto refused = (*stranger)->send(HttpRequest::get(url("/ping")).timeout(10s));
  ASSERT_FALSE(refused.ok());
  // A refused certificate maps to network with the detail "connect", the same outcome as a port
  // where nothing listens.
  EXPECT_EQ(map_transport_error(refused.error()), AppError(ErrorCode::network, "connect"));
  // Only the trusting client's request was recorded; the refused handshake never delivered a
  // request.
  EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(ServiceTest, TransportFailuresMapToTheirOutcomes) {
  ScriptedReply truncated = ScriptedReply::json(200, {{"padding", std::string(1000, 'x')}});
  truncated.fault = Fault::truncate_body;
  service->on("GET", "/truncated", truncated);
  ScriptedReply garbage;
  garbage.fault = Fault::garbage_head;
  service->on("GET", "/garbage", garbage);
  ScriptedReply hang_up;
  hang_up.fault = Fault::close_without_reply;
  service->on("GET", "/hang-up", hang_up);
  // /loop redirects to itself, so following it never ends on its own; the client must stop and
  // report it.
  ScriptedReply loop = ScriptedReply::text(302, "");
  loop.headers.emplace_back("Location", "/loop");
  service->on("GET", "/loop", loop);
  ScriptedReply downgrade = ScriptedReply::text(302, "");
  // This redirect points at plain http on the same port the HTTPS service uses.
  downgrade.headers.emplace_back("Location",
                                 "http://127.0.0.1:" + std::to_string(service->port()) + "/x");
  service->on("GET", "/downgrade", downgrade);

  // Replies that began but cannot be trusted (a truncated body, an endless redirect loop, a
  // downgrade) map to invalid_response with the detail "transport". Exchanges with no usable reply
  // at all map to network with the detail "request".
  const std::vector<std::pair<std::string, AppError>> cases = {
      {"/truncated", AppError(ErrorCode::invalid_response, "transport")},
      {"/loop", AppError(ErrorCode::invalid_response, "transport")},
      {"/downgrade", AppError(ErrorCode::invalid_response, "transport")},
      {"/garbage", AppError(ErrorCode::network, "request")},
      {"/hang-up", AppError(ErrorCode::network, "request")},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    auto got = send(HttpRequest::get(url(path)));
    ASSERT_FALSE(got.ok());
    // The envelope path already returns mapped errors; a bare client->send needs
    // map_transport_error, as the later tests show.
    EXPECT_EQ(got.error(), expected);
  }

  // A port where nothing listens any more.
  auto gone = FakeService::start();
  ASSERT_TRUE(gone);
  std::string gone_url = gone->base_url() + "/ping";
  gone.reset();
  auto refused = send(HttpRequest::get(gone_url));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), AppError(ErrorCode::network, "connect"));
}

// Each case runs twice, once directly and once through a CONNECT proxy, and both runs must map to
// the same outcome.
TEST_F(ServiceTest, FailuresBehindAnHttpsProxyMapAsWithoutOne) {
  auto proxy = testing::ConnectProxy::start();
  ASSERT_TRUE(proxy);
  service->on("GET", "/ping", ScriptedReply::json(200, Json::object()));
  ScriptedReply hang_up;
  hang_up.fault = Fault::close_without_reply;
  service->on("GET", "/hang-up", hang_up);
  ScriptedReply truncated = ScriptedReply::json(200, {{"padding", std::string(1000, 'x')}});
  truncated.fault = Fault::truncate_body;
  service->on("GET", "/truncated", truncated);
  auto stranger = FakeService::start();  // its CA does not vouch for the service
  ASSERT_TRUE(stranger);
  auto gone = FakeService::start();
  ASSERT_TRUE(gone);
  const std::string gone_url = gone->base_url() + "/ping";
  gone.reset();

  struct Case {
    const char* what;
    std::filesystem::path ca_file;
    std::string url;
    std::optional<AppError> expected;  // none: a 200 reply
  };
  const std::vector<Case> cases = {
      {"reachable", service->ca_file(), url("/ping"), std::nullopt},
      {"untrusted certificate", stranger->ca_file(), url("/ping"),
       AppError(ErrorCode::network, "connect")},
      {"service down", service->ca_file(), gone_url, AppError(ErrorCode::network, "connect")},
      {"closed without a reply", service->ca_file(), url("/hang-up"),
       AppError(ErrorCode::network, "request")},
      {"body cut short", service->ca_file(), url("/truncated"),
       AppError(ErrorCode::invalid_response, "transport")},
  };
  auto outcome = [](const Case& c) -> std::optional<AppError> {
    // A new client per call opens its own connection, so the proxy's connect count rises by
    // exactly one for each proxied run.
    auto fresh = HttpClient::create({.ca_file = c.ca_file.string()});  // no kept connection
    EXPECT_TRUE(fresh.ok());
    auto got = (*fresh)->send(HttpRequest::get(c.url).timeout(10s));
    if (!got.ok())
      return map_transport_error(got.error());
    EXPECT_EQ(got.response().status, 200);
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c), c.expected) << "without a proxy";
    // The count is taken before `through` is built; the second outcome runs while `through`
    // exists, and every case, including the failing ones, must cost exactly one CONNECT.
    const int connects = proxy->connects();
    testing::ProxyEnvironment through(proxy->url());
    EXPECT_EQ(outcome(c), c.expected) << "through the proxy";
    EXPECT_EQ(proxy->connects(), connects + 1);
  }
}

TEST_F(ServiceTest, OversizedBodyFailsInsteadOfFillingMemory) {
  // The client-wide limit is 1024 bytes and the reply is 4096 bytes, so the client must fail
  // rather than buffer the whole body.
  auto small = HttpClient::create({.ca_file = service->ca_file().string(), .max_body_bytes = 1024});
  ASSERT_TRUE(small.ok());
  service->on("GET", "/big", ScriptedReply::text(200, std::string(4096, 'a')));
  auto got = (*small)->send(HttpRequest::get(url("/big")).timeout(10s));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(map_transport_error(got.error()), AppError(ErrorCode::invalid_response, "transport"));
}

TEST_F(ServiceTest, ARequestBoundsItsReplyAndAnErrorBodyIsReadOnlyAsFarAsAnErrorGoes) {
  auto client = HttpClient::create({.ca_file = service->ca_file().string()});
  ASSERT_TRUE(client.ok());
  // Each call re-registers /reply with the given status and body size, then sends with a
  // per-request limit of 2048 bytes. This lambda shadows the fixture's send.
  auto send = [&](int status, std::size_t body_size) {
    service->on("GET", "/reply", ScriptedReply::text(status, std::string(body_size, 'a')));
    return (*client)->send(HttpRequest::get(url("/reply")).timeout(10s).max_reply_bytes(2048));
  };
  // The bound is inclusive: 2048 bytes arrive whole, while 2049 bytes fail with
  // invalid_response/"transport".
  auto at_limit = send(200, 2048);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.response().body.size(), 2048u);
  auto beyond = send(200, 2049);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(map_transport_error(beyond.error()),
            AppError(ErrorCode::invalid_response, "transport"));

  // A failed reply keeps its own bound, whatever the request allows: within it the body is
  // whole, beyond it the reply comes with its status, its headers and no body.
  auto error_whole = send(503, kMaxErrorBodyBytes);
  ASSERT_TRUE(error_whole.ok());
  EXPECT_EQ(error_whole.response().body.size(), kMaxErrorBodyBytes);
  // One byte over the error bound still yields a successful reply, with its status and headers but
  // an empty body.
  auto error_cut = send(503, kMaxErrorBodyBytes + 1);
  ASSERT_TRUE(error_cut.ok());
  EXPECT_EQ(error_cut.response().status, 503);
  EXPECT_TRUE(error_cut.response().header("Content-Type").has_value());
  EXPECT_TRUE(error_cut.response().body.empty());
  // The connection cut short is not reused by the next request.
  auto after = send(200, 10);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.response().body, "aaaaaaaaaa");
}

TEST_F(ServiceTest, RedirectsLeaveTheOriginOnlyWithoutBodyOrCredentials) {
  auto elsewhere = FakeService::start();
  ASSERT_TRUE(elsewhere);
  // One trust store holding both services' CAs.
  std::string bundle = (std::filesystem::path(::testing::TempDir()) / "bundle.pem").string();
  {
    // The block closes `out`, so the bundle is flushed to disk before create() reads it.
    std::ifstream a(service->ca_file()), b(elsewhere->ca_file());
    std::ofstream out(bundle);
    out << a.rdbuf() << b.rdbuf();
  }
  auto both = HttpClient::create({.ca_file = bundle});
  ASSERT_TRUE(both.ok());
  auto redirect = [](int status, std::string location) {
    ScriptedReply reply = ScriptedReply::text(status, "");
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  };
  // The landing page is registered for both POST and GET, so a redirect that was wrongly followed
  // would be answered there and recorded.
  elsewhere->on("POST", "/landing", ScriptedReply::json(200, {{"hop", "away"}}));
  elsewhere->on("GET", "/landing", ScriptedReply::json(200, {{"hop", "away"}}));

  // Within the origin a 307 keeps the method, the body and the credentials.
  service->on("POST", "/v1/target", redirect(307, "/v2/target"));
  service->on("POST", "/v2/target", ScriptedReply::json(200, {{"hop", 2}}));
  // Same origin: the 307 hop repeats the POST with its body and its X-Api-Key header, and the
  // second request is recorded at /v2/target.
  auto same = (*both)->send(HttpRequest::post(url("/v1/target"))
                                .add_header("X-Api-Key", "vlm_secret")
                                .json_body({{"a", 1}})
                                .timeout(10s));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.response().status, 200);
  auto second = service->requests_to("/v2/target").at(0);
  EXPECT_EQ(second.method, "POST");
  EXPECT_EQ(second.body, R"({"a":1})");
  EXPECT_EQ(second.header("X-Api-Key"), "vlm_secret");

  struct Case {
    const char* what;
    HttpRequest request;
    int status;
  };
  // `away` is an absolute URL on the other service's port, so it is a different origin.
  const std::string away = elsewhere->base_url() + "/landing";
  // Each case carries a body or a credential header. A cross-origin redirect of any status must
  // fail before the other service sees any request.
  std::vector<Case> refused = {
      {"text to protect, 307", HttpRequest::post(url("/r")).json_body({{"text", "Mario"}}), 307},
      {"text to protect, 308", HttpRequest::post(url("/r")).json_body({{"text", "Mario"}}), 308},
      {"refresh token form", HttpRequest::post(url("/r")).form_body({{"refresh_token", "R1"}}),
       307},
      {"upload with a key, 303",
       HttpRequest::post(url("/r")).add_header("X-Api-Key", "vlm_secret").multipart_body({}), 303},
      {"bearer token, 302", HttpRequest::get(url("/r")).add_header("Authorization", "Bearer T"),
       302},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.what);
    // The /r route is registered for the case's own method, so each request reaches its redirect.
    service->on(c.request.method(), "/r", redirect(c.status, away));
    auto got = (*both)->send(c.request.timeout(10s));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(map_transport_error(got.error()), AppError(ErrorCode::invalid_response, "transport"));
  }
  // None of the refused redirects produced even one request at the other origin.
  EXPECT_TRUE(elsewhere->requests().empty());

  // A plain GET (the sign-in's client information) may go elsewhere.
  service->on("GET", "/r", redirect(302, away));
  // A GET with no body and no credentials follows the 302 to the other origin and gets its 200
  // there.
  auto plain = (*both)->send(HttpRequest::get(url("/r")).timeout(10s));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.response().status, 200);
  EXPECT_EQ(elsewhere->requests_to("/landing").size(), 1u);
}

}  // namespace
}  // namespace velamark
