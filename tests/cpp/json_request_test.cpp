#include "transport/json_request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/model/core_error.hpp"
#include "support/error_paths.hpp"
#include "support/http_test_server.hpp"
#include "support/recorder_spy.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace std::chrono_literals;
using transport::BufferedResponse;
using transport::HttpRequestSpec;

namespace {

transport::RetryPolicy fast_policy(std::uint32_t retries = 2) {
  return transport::RetryPolicy{std::chrono::milliseconds(10), retries, 2};
}

HttpRequestSpec post(const test::HttpTestServer& server, std::string path = "/v1/chat") {
  HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Post;
  spec.url = server.url(path);
  spec.headers = {{"Authorization", "Bearer sk-secret"}};
  spec.body = transport::JsonBody{core::Json{{"model", "m"}}};
  return spec;
}

void attach(HttpRequestSpec& spec, const std::shared_ptr<test::RecorderSpy>& spy) {
  spec.recording = test::spy_handle(spy);
}

BufferedResponse send_json_request(HttpRequestSpec spec, transport::RetryPolicy policy = fast_policy(),
                      std::optional<core::TimeoutConfiguration> timeouts = std::nullopt) {
  return transport::block_on(
      transport::send_with_total_timeout(timeouts, std::move(spec), policy, test::kNestedErrorPaths));
}

[[maybe_unused]] core::CoreError send_error(HttpRequestSpec spec, transport::RetryPolicy policy = fast_policy(),
                           std::optional<core::TimeoutConfiguration> timeouts = std::nullopt) {
  try {
    send_json_request(std::move(spec), policy, timeouts);
  } catch (const core::CoreError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return core::CoreError::other("none");
}

}  // namespace

TEST(JsonRequest, SendsTheRequestAndReadsTheBody) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}, {"X-Request-Id", "req-1"}}, R"({"ok":true})");
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = post(server);
  attach(spec, spy);
  auto r = send_json_request(spec);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  ASSERT_NE(r.headers.find("x-request-id"), nullptr);
  EXPECT_EQ(*r.headers.find("x-request-id"), "req-1");

  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat");
  EXPECT_EQ(req.body, R"({"model":"m"})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-secret");
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_EQ(req.header_count("user-agent"), 0u);

  auto ex = spy->exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].attempt, 0u);
  EXPECT_TRUE(ex[0].finalized);
  EXPECT_EQ(ex[0].request.method, "POST");
  EXPECT_EQ(ex[0].request.headers, (core::HeaderList{{"Authorization", "[REDACTED]"}}));
  EXPECT_EQ(ex[0].request.body, R"({"model":"m"})");
  ASSERT_TRUE(ex[0].response);
  EXPECT_EQ(ex[0].response->body, R"({"ok":true})");
  EXPECT_EQ(spy->closed(), 1);
}

TEST(JsonRequest, RetryThenSuccessIsRecordedPerAttempt) {
  std::atomic<int> n{0};
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    if (n++ == 0) {
      c.respond(503, {{"Set-Cookie", "a=1"}}, R"({"error":{"message":"busy","type":"overloaded"}})");
    } else {
      c.respond(200, {}, "fine");
    }
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = post(server);
  attach(spec, spy);
  auto r = send_json_request(spec);
  EXPECT_EQ(r.body, "fine");
  auto ex = spy->exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].attempt, 0u);
  EXPECT_EQ(ex[0].error, "API call error: HTTP 503: busy");
  ASSERT_TRUE(ex[0].response);
  EXPECT_EQ(ex[0].response->status, 503);
  EXPECT_EQ(ex[0].response->headers, (core::HeaderList{{"set-cookie", "[REDACTED]"}, {"content-length", "48"}}));
  EXPECT_EQ(ex[1].attempt, 1u);
  EXPECT_FALSE(ex[1].error);
  EXPECT_GE(ex[1].timing.latency_ms, ex[0].timing.latency_ms);
}

TEST(JsonRequest, TotalTimeouts) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.sleep_ms(1500);
    c.respond(200, {}, "late");
  });
  {
    // Zero: nothing is sent.
    auto e = send_error(post(server), fast_policy(), core::TimeoutConfiguration{0, 10, 10});
    EXPECT_EQ(e.display(), "request timed out: total timeout");
    EXPECT_EQ(server.request_count(), 0u);
  }
  {
    auto start = std::chrono::steady_clock::now();
    auto e = send_error(post(server), fast_policy(), core::TimeoutConfiguration{300, std::nullopt, std::nullopt});
    EXPECT_EQ(e.display(), "request timed out: total timeout after 300ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  }
  {
    // A limit so large that it means "never" is no error.
    auto r = send_json_request(post(server), fast_policy(), core::TimeoutConfiguration{UINT64_MAX, UINT64_MAX, UINT64_MAX});
    EXPECT_EQ(r.body, "late");
  }
}

TEST(JsonRequest, DeadlineInsideBackoff) {
  test::HttpTestServer server(
      [](const test::ReceivedRequest&, test::ServerConnection& c) { c.respond(500, {}, "down"); });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = post(server);
  attach(spec, spy);
  auto start = std::chrono::steady_clock::now();
  auto e = send_error(spec, transport::RetryPolicy{std::chrono::seconds(20), 2, 2},
                      core::TimeoutConfiguration{400, std::nullopt, std::nullopt});
  // Unless the jitter drew a short wait, the deadline cut the back-off.
  EXPECT_EQ(e.kind(), core::CoreErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_GE(spy->exchanges().size(), 1u);
  EXPECT_EQ(spy->closed(), 0);
}

TEST(JsonRequest, BodiesAndTheirRecords) {
  // 2,000,000 bytes of two-byte characters, so the record's cut falls inside
  // one.
  std::string big;
  big.reserve(2'000'001);
  big += 'x';
  while (big.size() < 2'000'001) big += "\xC3\xA9";
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.respond(200, {}, r.target == "/big" ? std::string_view(big) : std::string_view());
  });
  for (std::string path : {"/big", "/empty"}) {
    auto spy = std::make_shared<test::RecorderSpy>();
    auto spec = post(server, path);
    attach(spec, spy);
    auto r = send_json_request(spec);
    auto ex = spy->exchanges().at(0);
    ASSERT_TRUE(ex.response && ex.response->body);
    if (path == "/big") {
      EXPECT_EQ(r.body, big);
      EXPECT_EQ(ex.response->body->size(), 1'048'575u);
      EXPECT_EQ(*ex.response->body, big.substr(0, 1'048'575));
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(*ex.response->body, "");
    }
  }
}

TEST(JsonRequest, BodyFailuresAndCancellationAfterTheHead) {
  std::atomic<bool> head_sent{false};
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    head_sent = true;
    if (r.target == "/cut") {
      c.close();
    } else {
      c.sleep_ms(1000);
    }
  });
  {
    auto spy = std::make_shared<test::RecorderSpy>();
    auto spec = post(server, "/cut");
    attach(spec, spy);
    auto e = send_error(spec);
    ASSERT_EQ(e.kind(), core::CoreErrorKind::ApiCall);
    EXPECT_TRUE(e.api()->is_retryable);
    EXPECT_FALSE(e.api()->status_code);
    EXPECT_EQ(server.request_count(), 1u);  // not retried
    auto ex = spy->exchanges();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].error, e.api()->message);
    EXPECT_EQ(spy->closed(), 1);
  }
  {
    head_sent = false;
    auto spy = std::make_shared<test::RecorderSpy>();
    auto spec = post(server, "/slow");
    attach(spec, spy);
    core::CancelSignal signal;
    spec.cancel = signal;
    std::thread firer([&] {
      while (!head_sent) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);
      signal.fire();
    });
    auto start = std::chrono::steady_clock::now();
    auto e = send_error(spec);
    firer.join();
    EXPECT_EQ(e.kind(), core::CoreErrorKind::Aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    auto ex = spy->exchanges();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].error, "aborted after 2xx");
    EXPECT_EQ(spy->closed(), 1);
  }
}

TEST(JsonRequest, BodiesOverTheLimitFailAtOnceAndAreNotRetried) {
  // Announced as one byte over the limit: refused before any of it is read.
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(transport::kMaxCollectedBody + 1) + "\r\n\r\n{\"id\"");
    c.sleep_ms(500);
  });
  auto spy = std::make_shared<test::RecorderSpy>();
  auto spec = post(server);
  attach(spec, spy);
  auto e = send_error(spec);
  ASSERT_EQ(e.kind(), core::CoreErrorKind::ApiCall);
  EXPECT_EQ(e.api()->message, "response body exceeds the limit of 268435456 bytes (256 MiB)");
  EXPECT_FALSE(e.api()->is_retryable);
  EXPECT_EQ(server.request_count(), 1u);
  auto ex = spy->exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].error, e.api()->message);
  EXPECT_EQ(spy->closed(), 1);
}

// The limit applied while the body arrives, here with a small one: a body
// that fits exactly is whole, one byte more ends the transfer and closes its
// connection.
TEST(JsonRequest, CollectedBodyLimitWhileReading) {
  constexpr std::size_t kLimit = 1000;
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    const std::size_t size = r.target == "/over" ? kLimit + 1 : kLimit;
    c.start_chunked(200, {});
    for (std::size_t sent = 0; sent < size; sent += 100) c.chunk(std::string(std::min<std::size_t>(100, size - sent), 'b'));
    c.end_chunked();
  });
  const auto& client = transport::shared_http_client();
  auto fetch = [&](const std::string& path) {
    return transport::block_on([](const transport::HttpClient& cl, HttpRequestSpec spec) -> boost::asio::awaitable<std::pair<std::optional<std::string>, std::string>> {
      transport::WaitSettings waits;
      waits.wakeup = transport::make_wakeup();
      waits.collect_success_body = true;
      waits.max_collected_body = kLimit;
      auto sent = co_await transport::send_with_retries(cl, spec, fast_policy(), test::kNestedErrorPaths, waits);
      auto& body = *sent.response.body.get();
      co_await transport::wait_transfer_finished(body, waits);
      co_return std::pair{body.failure(), body.take_body()};
    }(client, post(server, path)));
  };
  auto [ok_failure, ok_body] = fetch("/fits");
  EXPECT_FALSE(ok_failure);
  EXPECT_EQ(ok_body, std::string(kLimit, 'b'));
  const auto connections = server.connection_count();
  auto [failure, body] = fetch("/over");
  EXPECT_EQ(failure, "response body exceeds the limit of 1000 bytes");
  EXPECT_EQ(body, "");
  fetch("/fits");
  // The first two exchanges shared a connection; the failed one's was closed.
  EXPECT_EQ(server.connection_count(), connections + 1);
}

namespace {

core::CoreError limited_error(HttpRequestSpec spec, transport::AttemptLimit limit) {
  try {
    transport::block_on(transport::send_with_limits(std::nullopt, limit, std::move(spec), fast_policy(),
                                                    test::kNestedErrorPaths));
  } catch (const core::CoreError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return core::CoreError::other("none");
}

// Accepts connections and never reads from them, so a large request body
// cannot go out whole.
class DeafListener {
 public:
  DeafListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small receive buffer keeps what the kernel swallows small.
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        accepted_.push_back(c);
      }
    });
  }
  ~DeafListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : accepted_) ::close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/images"; }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

}  // namespace

TEST(JsonRequest, AttemptLimitAfterTheWholeRequestEndsABilledCall) {
  const auto slow = [](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.sleep_ms(1500);
    c.respond(200, {}, "late");
  };
  {
    test::HttpTestServer server(slow);
    const auto start = std::chrono::steady_clock::now();
    auto e = limited_error(post(server), transport::AttemptLimit{200, false});
    EXPECT_EQ(e.kind(), core::CoreErrorKind::Timeout) << e.display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_EQ(server.request_count(), 1u);
  }
  {
    // A read goes out again, as after any network failure; the last
    // attempt's limit is the call's error, a time limit like any other.
    test::HttpTestServer server(slow);
    auto e = limited_error(post(server), transport::AttemptLimit{200, true});
    EXPECT_EQ(e.kind(), core::CoreErrorKind::Timeout) << e.display();
    EXPECT_EQ(server.request_count(), 3u);
  }
}

TEST(JsonRequest, AttemptLimitBeforeTheWholeRequestIsRetriedEvenWhenBilled) {
  DeafListener service;
  HttpRequestSpec spec;
  spec.method = transport::HttpMethod::Post;
  spec.url = service.url();
  spec.body = transport::BytesBody{std::string(64u << 20, 'x'), "application/octet-stream"};
  auto e = limited_error(std::move(spec), transport::AttemptLimit{300, false});
  EXPECT_EQ(e.kind(), core::CoreErrorKind::Timeout) << e.display();
  EXPECT_EQ(service.accepted(), 3u);
}
