/*
 * Checks how Bedrock settings are built, changed and carried over into a model value, without any
 * network.
 */
#include "providers/bedrock/settings.hpp"

#include <gtest/gtest.h>

using namespace drelvo::providers::bedrock;
using drelvo::providers::common::AwsCredentials;

TEST(BedrockSettings, CredentialsAndModelValue) {
  auto s = bedrock_settings_new("AKID", "secret", "us-east-1");
  EXPECT_EQ(s.base_url, "https://bedrock-runtime.us-east-1.amazonaws.com");
  EXPECT_EQ(s.region, "us-east-1");
  EXPECT_EQ(std::get<AwsCredentials>(s.auth), (AwsCredentials{"AKID", "secret", "us-east-1", std::nullopt}));
  EXPECT_EQ(bedrock_settings_with_base_url(s, "http://h//").base_url, "http://h/");

  std::get<AwsCredentials>(s.auth).session_token = "tok";
  s.api_key_source = "env:AWS";
  // The value takes over the auth and the key source as they stand now, session token included.
  const auto value = bedrock_model_new(s, "anthropic.claude");
  EXPECT_EQ(value.model_id, "anthropic.claude");
  EXPECT_EQ(std::get<AwsCredentials>(value.auth), std::get<AwsCredentials>(s.auth));
  EXPECT_EQ(value.api_key_source, "env:AWS");

  s.auth = BearerKey{"bedrock-key"};
  EXPECT_EQ(std::get<BearerKey>(bedrock_model_new(s, "m").auth).key, "bedrock-key");
}
