#include "providers/azure/model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::azure;

namespace {

using drelvo::test::error_of;
using drelvo::test::user_says;

class FixedToken final : public TokenProvider {
 public:
  explicit FixedToken(std::optional<std::string> token) : token_(std::move(token)) {}
  boost::asio::awaitable<std::string> get_token() const override {
    if (!token_) throw core::CoreError::token_expired("refresh failed");
    co_return *token_;
  }

 private:
  std::optional<std::string> token_;
};

}  // namespace

TEST(AzureSettings, ChatUrls) {
  struct Case {
    AzureSettings settings;
    const char* url;
  } cases[] = {
      {build_azure_settings("k", "my-res", std::nullopt, std::nullopt),
       "https://my-res.openai.azure.com/openai/deployments/gpt4o-prod/chat/completions?api-version=2024-10-21"},
      {build_azure_settings("k", "", "", "https://proxy.example/openai/"),
       "https://proxy.example/openai/deployments/gpt4o-prod/chat/completions?api-version=2024-10-21"},
      {build_azure_settings("k", "", "2025-01-01", "https://proxy.example/openai//"),
       "https://proxy.example/openai/deployments/gpt4o-prod/chat/completions?api-version=2025-01-01"},
      {build_azure_settings("k", "", "v&x=1#f", "https://proxy.example"),
       "https://proxy.example/deployments/gpt4o-prod/chat/completions?api-version=v%26x%3D1%23f"},
  };
  for (const auto& c : cases) EXPECT_EQ(azure_chat_url(c.settings, "gpt4o-prod"), c.url);

  auto v1 = build_azure_settings("k", "", std::nullopt, "https://gateway.example/openai");
  v1.use_deployment_based_urls = false;
  EXPECT_EQ(azure_chat_url(v1, "d"), "https://gateway.example/openai/v1/chat/completions");
  auto v1_azure = build_azure_settings("k", "", std::nullopt, "https://r.openai.azure.com/openai");
  v1_azure.use_deployment_based_urls = false;
  EXPECT_EQ(azure_chat_url(v1_azure, "d"), "https://r.openai.azure.com/openai/v1/chat/completions?api-version=2024-10-21");

  // The deployment name stays one path segment.
  EXPECT_EQ(azure_chat_url(build_azure_settings("k", "r", std::nullopt, std::nullopt), "../admin?x=1"),
            "https://r.openai.azure.com/openai/deployments/..%2Fadmin%3Fx%3D1/chat/completions?api-version=2024-10-21");
}

TEST(AzureSettings, Validation) {
  EXPECT_EQ(error_of([] { build_azure_settings("k", "", std::nullopt, std::nullopt); }).display(),
            "invalid argument: Azure OpenAI requires either `resource_name` or `base_url` to be set.");
  for (const char* bad : {"evil.com/x", "a b", "res@other", "r.openai.azure.com"}) {
    const auto e = error_of([&] { build_azure_settings("k", bad, std::nullopt, std::nullopt); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument) << bad;
    EXPECT_NE(e.display().find("resource_name"), std::string::npos) << bad;
  }
  const auto s = build_azure_settings("k", "Res-01", "", std::nullopt);
  EXPECT_EQ(s.api_version, "2024-10-21");
  EXPECT_EQ(s.base_url, std::nullopt);
}

TEST(AzureModel, GeneratesAgainstTheDeployment) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"id":"a1","created":1700000000,"model":"gpt-4o","choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":4,"completion_tokens":1}})");
  });
  auto settings = build_azure_settings("az-key", "", std::nullopt, server.url("/openai"));
  settings.headers.insert_or_assign("X-Ms-Extra", "1");
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 1, 2};
  const auto model = new_azure_model(settings, "my-deploy");
  EXPECT_EQ(model->provider(), "azure");
  EXPECT_EQ(model->model_id(), "my-deploy");

  auto options = user_says("hello");
  options.max_output_tokens = 20;
  options.headers = core::StringMap<std::string>{{"User-Agent", "mine"}};
  const auto result = transport::block_on(model->do_generate(options));
  EXPECT_EQ(std::get<core::OutputContent::Text>(result.content.at(0).value).text, "hi");
  EXPECT_EQ(result.usage.input_tokens.total, 4u);

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/openai/deployments/my-deploy/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(request.body, R"({"model":"my-deploy","messages":[{"role":"user","content":"hello"}],"max_tokens":20})");
  EXPECT_EQ(request.header("api-key"), "az-key");
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  EXPECT_EQ(request.header("X-Ms-Extra"), "1");
  EXPECT_EQ(request.header("User-Agent"), "tarven/azure/0.3.0");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // A call's "api-key" replaces the configured one.
  options.headers = core::StringMap<std::string>{{"api-key", "call-key"}};
  transport::block_on(model->do_generate(options));
  EXPECT_EQ(server.requests().at(1).header("api-key"), "call-key");
}

TEST(AzureModel, StreamsAndReportsErrors) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.header("Authorization") != "Bearer tok-1")
      return c.respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"no","type":"auth"}})");
    c.respond(200, {{"Content-Type", "text/event-stream"}},
              test::sse_body({R"({"id":"s","model":"gpt-4o","choices":[{"delta":{"content":"x"},"finish_reason":"stop"}]})",
                              R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens":1}})", "[DONE]"}));
  });
  auto settings = build_azure_settings("ignored", "", std::nullopt, server.url("/openai"));
  settings.auth = std::make_shared<const FixedToken>("tok-1");
  auto streamed = transport::block_on(new_azure_model(settings, "d")->do_stream(user_says("hi")));
  EXPECT_EQ(test::drain(streamed), (std::vector<std::string>{"StreamStart warnings=0", "ResponseMetadata s - gpt-4o",
                                                             "TextStart 0", R"(TextDelta 0 "x")", "TextEnd 0",
                                                             R"(Finish stop/stop in=2 out=1 {"openai":{}})"}));
  EXPECT_NE(server.requests().at(0).body.find(R"("stream":true,"stream_options":{"include_usage":true})"),
            std::string::npos);

  settings.auth = std::make_shared<const FixedToken>(std::nullopt);
  EXPECT_EQ(error_of([&] { transport::block_on(new_azure_model(settings, "d")->do_generate(user_says("hi"))); }).display(),
            "token expired: refresh failed");
  settings.auth = NoAuth{};
  EXPECT_EQ(error_of([&] { transport::block_on(new_azure_model(settings, "d")->do_stream(user_says("hi"))); }).display(),
            "invalid argument: Azure OpenAI has no authentication configured. Provide an `api_key` or a `token_provider`.");
  settings.auth = std::string("wrong");
  settings.retry.max_retries = 0;
  EXPECT_EQ(error_of([&] { transport::block_on(new_azure_model(settings, "d")->do_generate(user_says("hi"))); }).api()->message,
            "no");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(AzureModel, Describe) {
  const auto by_name = new_azure_model(build_azure_settings("secret", "res", std::nullopt, std::nullopt), "d")->describe();
  EXPECT_EQ(by_name.provider, "azure");
  EXPECT_EQ(by_name.model_id, "d");
  EXPECT_EQ(by_name.base_url, std::nullopt);
  EXPECT_EQ(by_name.api_key_source, "explicit");
  EXPECT_EQ(by_name.profile, std::nullopt);
  EXPECT_EQ(core::to_json_text(*by_name.provider_options),
            R"({"resource_name":"res","api_version":"2024-10-21","use_deployment_based_urls":true})");
  const auto by_url = new_azure_model(build_azure_settings("secret", "", "v", "https://h/"), "d")->describe();
  EXPECT_EQ(by_url.base_url, "https://h");
  EXPECT_EQ(core::to_json_text(*by_url.provider_options),
            R"({"resource_name":null,"api_version":"v","use_deployment_based_urls":true})");
}
