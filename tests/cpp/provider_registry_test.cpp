#include "providers/registry/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/model/core_error.hpp"
#include "providers/openai/model.hpp"
#include "providers/openai/provider_handle.hpp"
#include "providers/registry/external_providers.hpp"
#include "providers/registry/registry_entry.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::registry;
using core::CoreError;

namespace {

using drelvo::test::error_of;
using drelvo::test::user_says;


const providers::openai::OpenAICompatConfig& config_of(const std::shared_ptr<providers::ModelProvider>& p) {
  return dynamic_cast<const providers::openai::OpenAICompatProvider&>(*p).config();
}

core::ProviderOptions at(std::string base_url) {
  core::ProviderOptions o;
  o.base_url = std::move(base_url);
  return o;
}


}  // namespace

TEST(ProviderRegistry, LookupByExactName) {
  const auto deepseek = create_registry_provider("deepseek", "sk-ds", nullptr);
  EXPECT_EQ(deepseek->name(), "openai");
  const auto& config = config_of(deepseek);
  EXPECT_EQ(config.provider, "deepseek");
  EXPECT_EQ(config.base_url, "https://api.deepseek.com/v1");
  EXPECT_EQ(config.api_key, "sk-ds");
  EXPECT_EQ(config.api_key_source, "explicit");

  for (const char* name : {"DeepSeek", "deepseek ", "DeepSeek ", "Groq", ""}) {
    const auto e = error_of([&] { create_registry_provider(name, "k", nullptr); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::NoSuchProvider) << name;
    EXPECT_EQ(e.provider_id(), name);
  }
  EXPECT_EQ(config_of(create_registry_provider("cortecs", "k", nullptr)).base_url, "https://api.cortecs.ai/v1");
  EXPECT_EQ(config_of(create_registry_provider("groq", "k", nullptr)).profile.stream_usage_key, "x_groq");
}

TEST(ProviderRegistry, KeysFromTheEnvironment) {
  setenv("DEEPSEEK_API_KEY", "from-env", 1);
  const auto provider = create_registry_provider("deepseek", std::nullopt, nullptr);
  const auto& config = config_of(provider);
  EXPECT_EQ(config.api_key, "from-env");
  EXPECT_EQ(config.api_key_source, "env:DEEPSEEK_API_KEY");
  EXPECT_EQ(providers::openai::openai_chat_model(config, "deepseek-chat")->describe().api_key_source,
            "env:DEEPSEEK_API_KEY");
  unsetenv("DEEPSEEK_API_KEY");
  EXPECT_EQ(error_of([] { create_registry_provider("deepseek", std::nullopt, nullptr); }).display(),
            "invalid argument: No API key found for DeepSeek. Please provide it via the `api_key` parameter or set "
            "the `DEEPSEEK_API_KEY` environment variable.");
}

TEST(ProviderRegistry, TemplatedBaseUrls) {
  unsetenv("CLOUDFLARE_API_KEY");
  const auto e = error_of([] { create_registry_provider("cloudflare", std::nullopt, nullptr); });
  EXPECT_EQ(e.display(),
            "invalid argument: provider 'cloudflare' has a templated base_url "
            "\"https://api.cloudflare.com/client/v4/accounts/{CLOUDFLARE_ACCOUNT_ID}/ai/v1\" with an unexpanded "
            "placeholder; give the service's own URL as `base_url` of provider(...) or create_provider(...)");
  EXPECT_EQ(error_of([] { create_registry_provider("neon", "k", nullptr); }).kind(),
            core::CoreErrorKind::InvalidArgument);
  core::ProviderOptions no_base;
  no_base.project = "p";
  EXPECT_NE(error_of([&] { create_registry_provider("snowflake", "k", &no_base); }).display().find("<account-identifier>"),
            std::string::npos);

  const auto options = at("https://x/{still}/");
  EXPECT_EQ(config_of(create_registry_provider("cloudflare", "k", &options)).base_url, "https://x/{still}");
  // With a base URL but no key anywhere, the key lookup is what fails.
  EXPECT_NE(error_of([&] { create_registry_provider("cloudflare", std::nullopt, &options); }).display().find("No API key"),
            std::string::npos);
  EXPECT_TRUE(has_unexpanded_placeholder("https://<x>"));
  // Services with no host of their own are refused before any lookup.
  for (const char* name : {"databricks", "gdc", "hosted_vllm"})
    EXPECT_EQ(error_of([&] { create_registry_provider(name, "k", nullptr); }).kind(), core::CoreErrorKind::InvalidArgument)
        << name;
}

TEST(ProviderRegistry, RegisteredProvidersComeFirst) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"registered"}}],"usage":{}})");
  });
  setenv("DRELVO_TEST_GROQ_KEY", "reg-key", 1);
  parse_external_providers_config(R"({"providers":[{"name":"groq","base_url":")" + server.url("/v2") +
                                  R"(","api_key":"env:DRELVO_TEST_GROQ_KEY","headers":{"X-Team":"t"}}]})");
  const auto groq = create_registry_provider("groq", std::nullopt, nullptr);
  const auto& config = config_of(groq);
  EXPECT_EQ(config.api_key_source, "env:DRELVO_TEST_GROQ_KEY");
  EXPECT_EQ(config.profile, providers::openai::ProviderProfile{});
  const auto result = transport::block_on(groq->model("llama")->do_generate(user_says("hi")));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v2/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer reg-key");
  EXPECT_EQ(request.header("X-Team"), "t");
  EXPECT_EQ(std::get<core::OutputContent::Text>(result.content.at(0).value).text, "registered");
  EXPECT_EQ(config_of(create_registry_provider("deepseek", "k", nullptr)).provider, "deepseek");

  parse_external_providers_config(R"({"providers":[{"name":"test_keyless","base_url":"https://k"}]})");
  EXPECT_EQ(error_of([] { create_registry_provider("test_keyless", std::nullopt, nullptr); }).display(),
            "invalid argument: provider 'test_keyless' has no api_key parameter, entry-level api_key, or env_var to "
            "read from");
  parse_external_providers_config(R"({"providers":[{"name":"test_named","display":"Nice Name","base_url":"https://k",
      "env_var":"DRELVO_TEST_UNSET_KEY"}]})");
  unsetenv("DRELVO_TEST_UNSET_KEY");
  EXPECT_NE(error_of([] { create_registry_provider("test_named", std::nullopt, nullptr); }).display().find("Nice Name"),
            std::string::npos);
  EXPECT_EQ(error_of([] { create_registry_provider("Nice Name", "k", nullptr); }).kind(),
            core::CoreErrorKind::NoSuchProvider);
}

TEST(ProviderRegistry, LocalServicesGoWithoutAKey) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"local"}}],"usage":{}})");
  });
  unsetenv("LEMONADE_API_KEY");
  const auto options = at(server.url("/api/v1"));
  const auto lemonade = create_registry_provider("lemonade", std::nullopt, &options);
  EXPECT_EQ(config_of(lemonade).api_key_source, "none");
  transport::block_on(lemonade->model("m")->do_generate(user_says("hi")));
  EXPECT_EQ(server.requests().at(0).header_count("Authorization"), 0u);
  // Sent elsewhere, the same entry needs its key again.
  const auto remote = at("https://lemonade.example/api/v1");
  EXPECT_NE(error_of([&] { create_registry_provider("lemonade", std::nullopt, &remote); }).display().find("No API key"),
            std::string::npos);
}

TEST(ProviderRegistry, UnknownNameNeverBuildsAModel) {
  const auto e = error_of([] { registry_language_model("no_such_service", "k", "m", nullptr); });
  EXPECT_EQ(e.display(), "No such provider: no_such_service");
}

// Every built-in service, pointed at a local server, generates and streams.
TEST(ProviderRegistry, EveryBuiltInServiceGeneratesAndStreams) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.body.find("\"stream\":true") != std::string::npos) {
      c.respond(200, {{"Content-Type", "text/event-stream"}},
                test::sse_body({R"({"id":"s","choices":[{"delta":{"content":"hey"},"finish_reason":"stop"}]})", "[DONE]"}));
      return;
    }
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"hey"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1}})");
  });
  const auto options = at(server.url("/v1"));
  std::size_t served = 0;
  for (const auto& entry : builtin_registry()) {
    const auto model = registry_language_model(entry.name, "k", "some-model", &options);
    EXPECT_EQ(model->provider(), entry.name);
    const auto result = transport::block_on(model->do_generate(user_says("hi")));
    EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Stop) << entry.name;
    auto streamed = transport::block_on(model->do_stream(user_says("hi")));
    const auto parts = test::drain(streamed);
    EXPECT_EQ(parts.at(3), R"(TextDelta 0 "hey")") << entry.name;
    EXPECT_EQ(parts.back().rfind("Finish stop/stop", 0), 0u) << entry.name;
    ++served;
  }
  EXPECT_EQ(served, 251u);
  EXPECT_EQ(server.request_count(), 2 * 251u);
}
