/*
 * Checks the settings an OpenAI-compatible client is built from: what a fresh config holds, how
 * its setters rewrite or clear a field, and that a clone shares no storage with its source. The
 * setters return the changed config, so calls nest, and a named config is handed on with
 * std::move. The last test covers the separate provider options and their JSON form with
 * credentials masked.
 */
#include "providers/openai/config.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::providers::openai;
using drelvo::core::to_json_text;

TEST(OpenAICompatConfig, Defaults) {
  const auto c = openai_compat_config_new("sk");
  EXPECT_EQ(c.api_key, "sk");
  EXPECT_EQ(c.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(c.provider, "openai");
  EXPECT_FALSE(c.organization || c.project || c.headers || c.body_overrides || c.api_key_source);
  EXPECT_EQ(c.retry.initial_delay, std::chrono::seconds(2));
  EXPECT_EQ(c.retry.max_retries, 2u);
  EXPECT_EQ(c.retry.backoff_factor, 2u);
  EXPECT_EQ(c.profile, ProviderProfile{});
  EXPECT_TRUE(c.profile.supports_top_k && c.profile.supports_tools && c.profile.supports_response_format);
}

TEST(OpenAICompatConfig, BaseUrlAndKeySource) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"https://h/v1/", "https://h/v1"}, {"https://h/v1//", "https://h/v1/"}, {"", ""}, {"/", ""},
               {"HTTP://H/V1", "HTTP://H/V1"}};
  for (const auto& c : cases)
    EXPECT_EQ(openai_compat_config_with_base_url(openai_compat_config_new("k"), c.given).base_url, c.stored) << c.given;

  // The xAI factory's order: its default root, then the caller's.
  auto xai = openai_compat_config_with_base_url(openai_compat_config_new("k"), kXaiBaseUrl);
  // The second root replaces the first whole; the two are not joined.
  EXPECT_EQ(openai_compat_config_with_base_url(std::move(xai), "http://local/v1/").base_url, "http://local/v1");

  auto sourced = openai_compat_config_with_api_key_source(openai_compat_config_new("k"), "env:X");
  EXPECT_EQ(sourced.api_key_source, "env:X");
  // Passing nullopt clears a source that was already set.
  EXPECT_EQ(openai_compat_config_with_api_key_source(std::move(sourced), std::nullopt).api_key_source, std::nullopt);
}

TEST(OpenAICompatConfig, ClonesAreIndependent) {
  auto original = openai_compat_config_new("k");
  original.headers = drelvo::core::StringMap<std::string>{{"a", "1"}};
  original.body_overrides = drelvo::core::parse_json_value(R"({"x":[1]})");
  {
    // Both nested containers are changed, since a shallow copy of either would show up in the
    // original.
    auto copy = clone_openai_compat_config(original);
    copy.headers->insert_or_assign("a", "2");
    (*copy.body_overrides)["x"].push_back(2);
  }
  EXPECT_EQ(*original.headers->find("a"), "1");
  EXPECT_EQ(to_json_text(*original.body_overrides), R"({"x":[1]})");
  EXPECT_EQ(openai_model_new(original, "emb").config.headers, original.headers);
}

TEST(OpenAICompatConfig, ProviderOptionsAsJson) {
  // Unset options are written as null rather than left out.
  EXPECT_EQ(to_json_text(provider_options_to_json({})),
            R"({"base_url":null,"headers":null,"organization":null,"project":null,"max_retries":null,"body_overrides":null})");
  drelvo::core::ProviderOptions o;
  o.base_url = "u";
  o.headers = drelvo::core::StringMap<std::string>{{"Authorization", "Bearer sk"}, {"x-goog-api-key", "g"}, {"X-Id", "7"}};
  // Zero is a set value, so it must come out as 0 and not null.
  o.max_retries = 0;
  o.body_overrides = drelvo::core::parse_json_value("[null]");
  EXPECT_EQ(to_json_text(provider_options_to_json(o)),
            R"({"base_url":"u","headers":{"Authorization":"[REDACTED]","x-goog-api-key":"[REDACTED]","X-Id":"7"},)"
            R"("organization":null,"project":null,"max_retries":0,"body_overrides":[null]})");
}
