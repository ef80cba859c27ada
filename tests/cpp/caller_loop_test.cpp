#include "transport/caller_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <thread>

#include "core/model/core_error.hpp"
#include "support/error_paths.hpp"
#include "support/http_test_server.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
using transport::HttpRequestSpec;

namespace {

const transport::HttpClient& client() {
  static auto built = transport::build_shared_http_client(10, 30, 20, 10'000, 30'000, transport::ProxyConfig{});
  return *built.client;
}

struct Sent {
  std::uint16_t status = 0;
  std::string body;
  std::optional<core::CoreError> error;
  bool deadline_passed = false;
};

// Sends through the retry loop on a leased caller loop driven by this
// thread, as a blocking call does, and reads the body whole.
Sent send_here(HttpRequestSpec spec, transport::RetryPolicy policy, transport::WaitSettings waits = {}) {
  auto loop = transport::lease_caller_loop();
  Sent out;
  bool done = false;
  auto op = [](HttpRequestSpec s, transport::RetryPolicy p, transport::WaitSettings w,
               Sent& into) -> boost::asio::awaitable<void> {
    try {
      auto r = co_await transport::send_with_retries(client(), s, p, test::kNestedErrorPaths, w);
      w.cancel = &s.cancel;
      if (!w.wakeup) w.wakeup = transport::make_wakeup();
      co_await transport::wait_transfer_finished(*r.response.body.get(), w);
      into.status = r.response.status;
      into.body = r.response.body->take_body();
    } catch (const core::CoreError& e) {
      into.error = e;
    } catch (const transport::DeadlinePassed&) {
      into.deadline_passed = true;
    }
  };
  boost::asio::co_spawn(loop->executor(), op(std::move(spec), policy, std::move(waits), out),
                        [&done](std::exception_ptr) { done = true; });
  loop->run(done, std::nullopt);
  return out;
}

HttpRequestSpec get(const std::string& url, core::HeaderList headers = {}) {
  HttpRequestSpec spec;
  spec.url = url;
  spec.headers = std::move(headers);
  return spec;
}

transport::RetryPolicy no_retry() { return transport::RetryPolicy{std::chrono::milliseconds(10), 0, 2}; }

}  // namespace

// Each call's own headers, URL and limits go out, though the handle, its
// header list and the connection are kept from one call to the next.
TEST(CallerLoop, CallsReuseTheirConnectionAndSendTheirOwnRequest) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.respond(200, {}, r.target + " " + r.header("x-call"));
  });
  struct Case {
    std::string path;
    core::HeaderList headers;
    std::string answer;
  };
  const Case cases[] = {
      {"/a", {{"X-Call", "1"}}, "/a 1"},
      {"/a", {{"X-Call", "1"}}, "/a 1"},
      {"/a", {{"X-Call", "2"}}, "/a 2"},
      {"/b", {{"X-Call", "2"}}, "/b 2"},
      {"/b", {}, "/b "},
      {"/a", {{"X-Call", "3"}}, "/a 3"},
  };
  for (const auto& k : cases) {
    auto r = send_here(get(server.url(k.path), k.headers), no_retry());
    ASSERT_FALSE(r.error) << k.path << ": " << r.error->display();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k.answer);
  }
  EXPECT_EQ(server.requests().back().header_count("x-call"), 1u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// The waits of a driven loop: curl's own time limit, a back-off between
// attempts, the call's deadline.
TEST(CallerLoop, TimeLimitsBackOffAndDeadline) {
  std::atomic<int> seen{0};
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    ++seen;
    if (r.target == "/slow") c.sleep_ms(400);
    if (r.target == "/flaky" && seen % 2 == 1) return c.respond(429, {{"Retry-After-Ms", "30"}}, "");
    c.respond(200, {}, "ok");
  });
  {
    transport::WaitSettings waits;
    waits.overall_timeout_ms = 100;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(get(server.url("/slow")), no_retry(), waits);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  }
  {
    seen = 0;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(get(server.url("/flaky")), transport::RetryPolicy{std::chrono::milliseconds(10), 2, 2});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(seen.load(), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  }
  {
    transport::WaitSettings waits;
    waits.deadline = transport::Clock::now() + 100ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(get(server.url("/slow")), no_retry(), waits);
    EXPECT_TRUE(r.deadline_passed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  }
}

// A signal fired on another thread ends the driving thread's wait at once,
// while it waits for the head and during a back-off.
TEST(CallerLoop, CancelledFromAnotherThread) {
  std::atomic<bool> got{false};
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    got = true;
    if (r.target == "/slow") c.sleep_ms(1000);
    c.respond(503, {}, "");
  });
  for (std::string path : {"/slow", "/backoff"}) {
    got = false;
    auto spec = get(server.url(path));
    core::CancelSignal s;
    spec.cancel = s;
    std::thread firer([&] {
      while (!got) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      s.fire();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = send_here(spec, transport::RetryPolicy{std::chrono::seconds(30), 2, 2});
    firer.join();
    ASSERT_TRUE(r.error) << path;
    EXPECT_EQ(r.error->kind(), core::CoreErrorKind::Aborted) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << path;
  }
}

// A run limited in time gives back before the work is done, and the work
// goes on when the loop is run again.
TEST(CallerLoop, RunUntilReturnsAtItsLimit) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.sleep_ms(150);
    c.respond(200, {}, "late");
  });
  auto loop = transport::lease_caller_loop();
  Sent out;
  bool done = false;
  auto op = [](std::string url, Sent& into) -> boost::asio::awaitable<void> {
    auto r = co_await transport::send_with_retries(client(), get(url), no_retry(), test::kNestedErrorPaths);
    into.status = r.response.status;
  };
  boost::asio::co_spawn(loop->executor(), op(server.url(), out), [&done](std::exception_ptr) { done = true; });
  int slices = 0;
  while (!loop->run(done, transport::Clock::now() + 20ms)) ++slices;
  EXPECT_EQ(out.status, 200);
  EXPECT_GE(slices, 3);
}
