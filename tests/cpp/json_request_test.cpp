#include "transport/json_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/model/core_error.hpp"
#include "support/http_test_server.hpp"
#include "support/recorder_spy.hpp"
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
  spec.call_id = spec.recording->call_id;
}

BufferedResponse send(HttpRequestSpec spec, transport::RetryPolicy policy = fast_policy(),
                      std::optional<core::TimeoutConfiguration> timeouts = std::nullopt) {
  return transport::block_on(
      transport::send_with_total_timeout(timeouts, std::move(spec), policy, transport::kOpenAiErrorPaths));
}

[[maybe_unused]] core::CoreError send_error(HttpRequestSpec spec, transport::RetryPolicy policy = fast_policy(),
                           std::optional<core::TimeoutConfiguration> timeouts = std::nullopt) {
  try {
    send(std::move(spec), policy, timeouts);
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
  auto r = send(spec);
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
  EXPECT_EQ(ex[0].request.method, "post");
  EXPECT_EQ(ex[0].request.headers, (core::HeaderList{{"Authorization", "[REDACTED]"}}));
  EXPECT_EQ(ex[0].request.body, R"({"model":"m"})");
  ASSERT_TRUE(ex[0].response);
  EXPECT_EQ(ex[0].response->body, R"({"ok":true})");
  EXPECT_EQ(spy->closed(), 1);
}
