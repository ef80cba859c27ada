// The settings of an Azure OpenAI deployment: API version, resource name or
// base URL, authentication (an "api-key" or a bearer token provider), retry
// policy, extra headers and the URL style.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/json/string_map.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::azure {

inline constexpr std::string_view kAzureOpenAIDomain = "openai.azure.com";
inline constexpr std::string_view kDefaultApiVersion = "2024-10-21";

// Gives bearer tokens; shared by every copy of the settings, so it must take
// concurrent calls. Throws CoreError.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual boost::asio::awaitable<std::string> get_token() const = 0;
};

struct NoAuth {};
using AzureAuth = std::variant<NoAuth, std::string, std::shared_ptr<const TokenProvider>>;

struct AzureSettings {
  std::string api_version{kDefaultApiVersion};
  std::optional<std::string> resource_name;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key_source;
  AzureAuth auth;
  transport::RetryPolicy retry;
  core::StringMap<std::string> headers;
  bool use_deployment_based_urls = true;
};

AzureSettings default_azure_settings();
AzureSettings azure_settings_with_api_key(AzureSettings settings, std::string api_key);
// Stores `base_url` less one trailing "/".
AzureSettings azure_settings_with_base_url(AzureSettings settings, std::string_view base_url);
AzureSettings azure_settings_with_api_version(AzureSettings settings, std::string api_version);
AzureSettings azure_settings_with_resource_name(AzureSettings settings, std::string resource_name);

// Throws CoreError (invalid argument) without a resource name or base URL,
// for a resource name that is no host label and for a base URL that is no
// http(s) URL.
AzureSettings validate_azure_settings(AzureSettings settings);

// The settings of the `azure` factory, validated: the key, then the base URL
// when given, the API version when given and not empty, and the resource
// name when not empty. Throws the CoreError of `validate_azure_settings`.
AzureSettings build_azure_settings(std::string api_key, std::string resource_name,
                                   std::optional<std::string> api_version, std::optional<std::string> base_url);

// The endpoint that the settings stand for: the API root (the base URL, or
// the resource's), the headers, the retry policy and the key's source. The
// authentication stays in the settings: a token is fetched per request.
common::Endpoint azure_endpoint(const AzureSettings& settings);

// The chat completions URL of `deployment`; the deployment and the API
// version are percent-encoded.
std::string azure_chat_url(const AzureSettings& settings, std::string_view deployment);

}  // namespace drelvo::providers::azure
