#include "providers/anthropic/settings.hpp"

#include "core/model/core_error.hpp"

namespace drelvo::providers::anthropic {

AnthropicSettings anthropic_settings_new(std::string api_key) {
  return common::settings_with_api_key<AnthropicSettings>(std::move(api_key));
}

AnthropicSettings anthropic_settings_with_base_url(AnthropicSettings settings, std::string_view base_url) {
  settings.base_url = normalize_anthropic_base_url(base_url);
  return settings;
}

std::string normalize_anthropic_base_url(std::string_view url) {
  if (url.empty()) return std::string(kAnthropicBaseUrl);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.ends_with("/v1")) {
    url.remove_suffix(3);
    while (url.ends_with('/')) url.remove_suffix(1);
  }
  return std::string(url);
}

namespace {

// The region becomes one label of the host name, so nothing else may pass:
// a dot, slash or "?" would send the request and its key elsewhere.
bool is_dns_label(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

AnthropicAwsSettings anthropic_aws_settings_new(std::string api_key, std::string_view region) {
  if (!is_dns_label(region))
    throw core::CoreError::invalid_argument(
        "invalid AWS region: expected 1 to 63 characters of a-z, 0-9 and '-'");
  AnthropicAwsSettings settings;
  settings.base_url = "https://aws-external-anthropic." + std::string(region) + ".api.aws/v1";
  settings.auth = std::move(api_key);
  return settings;
}

AnthropicAwsSettings anthropic_aws_settings_with_base_url(AnthropicAwsSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

}  // namespace drelvo::providers::anthropic
