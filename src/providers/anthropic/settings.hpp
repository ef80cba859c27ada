// The settings of the Anthropic Messages service, direct and hosted on AWS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "providers/common/aws_credentials.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::anthropic {

inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicApiVersion = "2023-06-01";

// The key goes out in the "x-api-key" header unless `auth_token` is set.
struct AnthropicSettings : common::Endpoint {
  AnthropicSettings() : common::Endpoint(common::endpoint_at(kAnthropicBaseUrl)) {}

  std::string api_version{kAnthropicApiVersion};
  std::string provider = "anthropic.messages";
  std::optional<std::string> auth_token;  // sent as "authorization: Bearer ..." instead of the key
};

AnthropicSettings anthropic_settings_new(std::string api_key);
// Throws CoreError InvalidArgument for a URL that fails the base URL check,
// the empty text included.
AnthropicSettings anthropic_settings_with_base_url(AnthropicSettings settings, std::string_view base_url);

// The API root without trailing "/" or "/v1"; the empty text gives the default root.
std::string normalize_anthropic_base_url(std::string_view url);

// The first label of the AWS-hosted service's default host name.
inline constexpr std::string_view kAnthropicAwsSigningName = "aws-external-anthropic";

struct AnthropicAwsSettings {
  std::string base_url;
  std::string api_version{kAnthropicApiVersion};
  std::variant<std::string, common::AwsCredentials> auth;  // an API key, or SigV4 credentials
  std::optional<std::string> workspace_id;
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

// The base URL carries the region as one host label.
AnthropicAwsSettings anthropic_aws_settings_new(std::string api_key, std::string_view region);
AnthropicAwsSettings anthropic_aws_settings_with_base_url(AnthropicAwsSettings settings, std::string_view base_url);

}  // namespace drelvo::providers::anthropic
