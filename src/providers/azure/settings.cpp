#include "providers/azure/settings.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::azure {

namespace {

// The resource name becomes a host label, so nothing else may reach the URL.
bool is_host_label(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// A base URL loses one more trailing "/" here.
std::string api_root(const AzureSettings& settings) {
  if (settings.base_url) return common::strip_trailing_slash(*settings.base_url);
  return "https://" + settings.resource_name.value_or("") + "." + std::string(kAzureOpenAIDomain) + "/openai";
}

}  // namespace

AzureSettings default_azure_settings() { return {}; }

AzureSettings azure_settings_with_api_key(AzureSettings settings, std::string api_key) {
  settings.auth = std::move(api_key);
  return settings;
}

AzureSettings azure_settings_with_base_url(AzureSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

AzureSettings azure_settings_with_api_version(AzureSettings settings, std::string api_version) {
  settings.api_version = std::move(api_version);
  return settings;
}

AzureSettings azure_settings_with_resource_name(AzureSettings settings, std::string resource_name) {
  settings.resource_name = std::move(resource_name);
  return settings;
}

AzureSettings validate_azure_settings(AzureSettings settings) {
  if (!settings.resource_name && !settings.base_url)
    throw core::CoreError::invalid_argument("Azure OpenAI requires either `resource_name` or `base_url` to be set.");
  if (settings.resource_name && !is_host_label(*settings.resource_name))
    throw core::CoreError::invalid_argument("Azure OpenAI `resource_name` must hold only letters, digits and '-', got " +
                                            common::quoted_literal(*settings.resource_name));
  if (settings.base_url) common::check_base_url(*settings.base_url);
  return settings;
}

AzureSettings build_azure_settings(std::string api_key, std::string resource_name,
                                   std::optional<std::string> api_version, std::optional<std::string> base_url) {
  auto settings = azure_settings_with_api_key(default_azure_settings(), std::move(api_key));
  if (base_url) settings = azure_settings_with_base_url(std::move(settings), *base_url);
  if (api_version && !api_version->empty())
    settings = azure_settings_with_api_version(std::move(settings), std::move(*api_version));
  if (!resource_name.empty()) settings = azure_settings_with_resource_name(std::move(settings), std::move(resource_name));
  return validate_azure_settings(std::move(settings));
}

common::Endpoint azure_endpoint(const AzureSettings& settings) {
  common::Endpoint endpoint;
  endpoint.base_url = api_root(settings);
  endpoint.api_key_source = settings.api_key_source;
  endpoint.retry = settings.retry;
  endpoint.headers = settings.headers;
  return endpoint;
}

std::string azure_chat_url(const AzureSettings& settings, std::string_view deployment) {
  const std::string base = api_root(settings);
  const std::string path = settings.use_deployment_based_urls
                               ? "/deployments/" + common::percent_encode_component(deployment) + "/chat/completions"
                               : std::string("/v1/chat/completions");
  const bool query = settings.use_deployment_based_urls ||
                     base.find("." + std::string(kAzureOpenAIDomain)) != std::string::npos;
  if (!query) return base + path;
  return base + path + "?api-version=" + common::percent_encode_component(settings.api_version);
}

}  // namespace drelvo::providers::azure
