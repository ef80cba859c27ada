// The settings of Amazon Bedrock (Converse API), and the value its language
// model is made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "providers/common/aws_credentials.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::bedrock {

// An error answer: the message at "message" (or "Message"), the error type
// in the "x-amzn-ErrorType" header (or at "__type").
inline constexpr std::string_view kErrorMessagePath[] = {"message"};
inline constexpr std::string_view kErrorMessageCapitalPath[] = {"Message"};
inline constexpr std::string_view kErrorTypePath[] = {"__type"};
inline constexpr transport::ErrorBodyPaths kBedrockErrorPaths{.message_path = kErrorMessagePath,
                                                              .code_path = kErrorTypePath,
                                                              .alt_message_path = kErrorMessageCapitalPath,
                                                              .code_header = "x-amzn-errortype"};

// A Bedrock API key sent as a bearer token, or SigV4 credentials.
struct BearerKey {
  std::string key;
  bool operator==(const BearerKey&) const = default;
};
using BedrockAuth = std::variant<BearerKey, common::AwsCredentials>;

struct BedrockSettings {
  std::string base_url;
  std::string region;
  BedrockAuth auth;
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

// The runtime endpoint of `region`, signed with the given credentials.
BedrockSettings bedrock_settings_new(std::string access_key_id, std::string secret_access_key, std::string region);
// Stores `base_url` less one trailing "/".
BedrockSettings bedrock_settings_with_base_url(BedrockSettings settings, std::string_view base_url);

// The settings' own region is not carried over: the credentials hold theirs.
struct BedrockModelSettings {
  std::string model_id;
  std::string base_url;
  BedrockAuth auth;
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

BedrockModelSettings bedrock_model_new(const BedrockSettings& settings, std::string model_id);

}  // namespace drelvo::providers::bedrock
