#include "providers/anthropic/settings.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::anthropic;

TEST(AnthropicSettings, Defaults) {
  const auto s = anthropic_settings_new("sk-ant");
  EXPECT_EQ(s.api_key, "sk-ant");
  EXPECT_EQ(s.base_url, "https://api.anthropic.com");
  EXPECT_EQ(s.api_version, "2023-06-01");
  EXPECT_EQ(s.provider, "anthropic.messages");
  EXPECT_FALSE(s.auth_token || s.headers || s.body_overrides || s.api_key_source);
  EXPECT_EQ(s.retry.max_retries, 2u);

  const auto aws = anthropic_aws_settings_new("key", "eu-west-3");
  EXPECT_EQ(aws.base_url, "https://aws-external-anthropic.eu-west-3.api.aws/v1");
  EXPECT_EQ(std::get<std::string>(aws.auth), "key");
  EXPECT_EQ(aws.api_version, "2023-06-01");
  EXPECT_EQ(aws.workspace_id, std::nullopt);
  EXPECT_EQ(anthropic_aws_settings_with_base_url(aws, "http://h/v1//").base_url, "http://h/v1/");
}

TEST(AnthropicSettings, BaseUrlNormalisation) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"", "https://api.anthropic.com"},
      {"https://proxy.example", "https://proxy.example"},
      {"https://proxy.example///", "https://proxy.example"},
      {"https://proxy.example/v1", "https://proxy.example"},
      {"https://proxy.example//v1//", "https://proxy.example"},
      {"https://proxy.example/v1/v1", "https://proxy.example/v1"},
      {"https://proxy.example/api/v10", "https://proxy.example/api/v10"},
      {"///", ""},
      {"/v1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_anthropic_base_url(c.given), c.stored) << c.given;
  EXPECT_EQ(anthropic_settings_with_base_url(anthropic_settings_new("k"), "https://proxy.example/v1/").base_url,
            "https://proxy.example");
  // A given URL is checked as given: "" would otherwise stand for the default.
  for (const char* refused : {"", "///", "/v1"}) {
    EXPECT_THROW(anthropic_settings_with_base_url(anthropic_settings_new("k"), refused), drelvo::core::CoreError)
        << refused;
  }
}
