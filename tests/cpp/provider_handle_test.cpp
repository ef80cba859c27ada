#include "providers/openai/provider_handle.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/model/core_error.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::openai;
using providers::catalogue::serialize_runtime_models;

namespace {

OpenAICompatConfig config_at(std::string base_url) {
  auto config = openai_compat_config_new("sk-list");
  config.base_url = std::move(base_url);
  config.organization = "org";
  config.headers = core::StringMap<std::string>{{"X-Extra", "e"}};
  config.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 1, 2};
  return config;
}

std::string list(const providers::ModelProvider& provider) {
  try {
    return serialize_runtime_models(transport::block_on(provider.list_models()));
  } catch (const core::CoreError& e) {
    return e.display();
  }
}

}  // namespace

TEST(ProviderHandle, ListsModels) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
                 {"id":"local","created":null}]})");
  });
  // The operation owns its configuration: the handle may go first.
  auto op = [&] {
    OpenAICompatProvider handle(config_at(server.url("/v1///")));
    return handle.list_models();
  }();
  EXPECT_EQ(serialize_runtime_models(transport::block_on(std::move(op))),
            R"([{"id":"gpt-4o","owned_by":"system","created":1715367049},{"id":"local"}])");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/models");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-list");
  EXPECT_EQ(request.header("OpenAI-Organization"), "org");
  EXPECT_EQ(request.header("X-Extra"), "e");
  EXPECT_EQ(request.body, "");
}

TEST(ProviderHandle, ListingFailures) {
  struct Case {
    int status;
    const char* body;
    const char* result;
  } cases[] = {
      {200, "{}", "[]"},
      {200, R"({"data":[{"id":"x","created":-3}]})", "invalid response data: invalid value: integer `-3`, expected an integer from 0 to 18446744073709551615"},
      {200, R"({"data":[]} extra)", "JSON parse error: trailing characters"},
      {401, R"({"error":{"message":"Incorrect API key","type":"invalid_request_error"}})",
       "API call error: HTTP 401: Incorrect API key"},
  };
  for (const auto& c : cases) {
    test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& conn) {
      conn.respond(c.status, {{"Content-Type", "application/json"}}, c.body);
    });
    const auto result = list(OpenAICompatProvider(config_at(server.url("/v1"))));
    EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
  }

  std::atomic<int> calls{0};
  test::HttpTestServer flaky([&](const test::ReceivedRequest&, test::ServerConnection& conn) {
    if (calls++ == 0) return conn.respond(500, {}, "boom");
    conn.respond(200, {{"Content-Type", "application/json"}}, R"({"data":[{"id":"m"}]})");
  });
  EXPECT_EQ(list(OpenAICompatProvider(config_at(flaky.url("/v1")))), R"([{"id":"m"}])");
}

TEST(ProviderHandle, ModelsOutliveTheHandle) {
  std::shared_ptr<core::LanguageModelV4> model;
  {
    OpenAICompatProvider handle(config_at("https://h/v1"));
    model = handle.model("");
  }
  EXPECT_EQ(model->model_id(), "");
  EXPECT_EQ(model->provider(), "openai");
  EXPECT_EQ(model->describe().base_url, "https://h/v1");
}
