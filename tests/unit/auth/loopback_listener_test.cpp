// The sign-in's loopback listener with real TCP clients on 127.0.0.1 and a clock the test moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "auth/loopback_listener.hpp"
#include "raw_http.hpp"
#include "support/manual_clock.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::RawConnection;
using testing::send_and_read;

constexpr char kState[] = "state-0123456789abcdefghijklmnop";

std::string callback_request(std::string_view query) {
  return "GET /callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// How many connections to the listening `port` of 127.0.0.1 wait to be accepted (-1: no such
// listener), as the kernel counts them.
int accept_queue(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned slot = 0, local_address = 0, local_port = 0, remote_address = 0, remote_port = 0;
    unsigned state = 0, sending = 0, waiting = 0;
    if (std::sscanf(line.c_str(), " %u: %X:%X %X:%X %X %X:%X", &slot, &local_address, &local_port,
                    &remote_address, &remote_port, &state, &sending, &waiting) == 8 &&
        local_port == port && state == 0x0A)  // listening
      return static_cast<int>(waiting);
  }
  return -1;
}

class LoopbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = LoopbackListener::bind(clock);
    ASSERT_TRUE(bound.ok());
    listener = std::move(bound).value();
    port = listener->port();
    pending.state = kState;
    pending.started_at = clock.now();
  }

  // Starts the wait on its own thread, as the sign-in's worker would.
  void start_waiting(MonotonicClock::duration limit = 300s) {
    auto deadline = clock.now() + limit;
    waiting = std::async(std::launch::async, [this, deadline] {
      return listener->wait_for_callback(pending, deadline);
    });
  }

  Result<std::string> outcome() {
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    return waiting.get();
  }

  ManualClock clock;
  std::unique_ptr<LoopbackListener> listener;
  std::uint16_t port = 0;
  PendingLogin pending;
  std::future<Result<std::string>> waiting;
};

TEST_F(LoopbackListenerTest, ServesOtherRequestsUntilTheCallbackEndsTheWait) {
  start_waiting();
  std::string not_found = send_and_read(port, "GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(not_found.starts_with("HTTP/1.1 404 Not Found\r\n")) << not_found;
  EXPECT_NE(not_found.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  std::string post =
      send_and_read(port, "POST /callback?code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 400 Bad Request\r\n")) << post;

  std::string page =
      send_and_read(port, callback_request(std::string("code=the-code&state=") + kState));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_TRUE(page.ends_with(login_success_page()));
  auto code = outcome();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), "the-code");
  // The listener is gone with the wait.
  EXPECT_FALSE(RawConnection(port).connected());
}

TEST_F(LoopbackListenerTest, FailedCallbackGetsTheFailurePageAndEndsTheWait) {
  start_waiting();
  std::string page = send_and_read(port, callback_request("error=access_denied"));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(page.ends_with(login_failure_page()));
  auto code = outcome();
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), AppError(ErrorCode::auth_cancelled, "access_denied"));
}

TEST_F(LoopbackListenerTest, DropsHostileConnectionsUnansweredAndGoesOnWaiting) {
  start_waiting();
  // A head of 20,000 bytes without a blank line.
  {
    RawConnection big(port);
    big.send("GET /callback?" + std::string(20000, 'a'));
    EXPECT_EQ(big.read_all(), "");
  }
  // Bytes that are not UTF-8.
  EXPECT_EQ(send_and_read(port, "GET /callback?code=\xff\xfe HTTP/1.1\r\n\r\n"), "");
  // A peer that closes before its head ends.
  {
    RawConnection early(port);
    early.send("GET /callback?code=c HTTP/1.1\r\n");
  }
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  std::string page = send_and_read(port, callback_request(std::string("code=ok&state=") + kState));
  EXPECT_TRUE(page.ends_with(login_success_page()));
  EXPECT_EQ(outcome().value(), "ok");
}

TEST_F(LoopbackListenerTest, StalledClientHoldsTheOthersBackForFiveSecondsOnly) {
  start_waiting();
  RawConnection stalled(port);
  ASSERT_TRUE(stalled.connected());
  // Its five seconds run from its acceptance, on the clock as it stands now.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (accept_queue(port) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(accept_queue(port), 0) << "the stalled client was not accepted";
  // The next client is queued behind the stalled one.
  auto browser = std::async(std::launch::async, [this] {
    return send_and_read(port, callback_request(std::string("code=late&state=") + kState));
  });
  EXPECT_EQ(browser.wait_for(200ms), std::future_status::timeout);
  clock.advance(4s);
  EXPECT_EQ(browser.wait_for(150ms), std::future_status::timeout);
  clock.advance(1s);  // five seconds since the accept: the stalled one is dropped
  EXPECT_EQ(stalled.read_all(), "");
  ASSERT_EQ(browser.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(browser.get().ends_with(login_success_page()));
  EXPECT_EQ(outcome().value(), "late");
}

TEST_F(LoopbackListenerTest, NoCallbackWithinTheWaitIsATimeOut) {
  start_waiting();  // the deadline is set here, before the clock moves
  clock.advance(299s);
  EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
  clock.advance(1s);
  auto result = outcome();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::auth_cancelled, "login_timeout"));
  EXPECT_FALSE(RawConnection(port).connected());
}

TEST_F(LoopbackListenerTest, CallbackOlderThanTheLimitIsStale) {
  start_waiting(400s);  // a longer wait than the freshness of the sign-in
  clock.advance(301s);
  std::string page = send_and_read(port, callback_request(std::string("code=c&state=") + kState));
  EXPECT_TRUE(page.ends_with(login_failure_page()));
  auto result = outcome();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::auth_state, "stale_login"));
}

}  // namespace
}  // namespace velamark
