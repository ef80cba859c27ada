#include "providers/anthropic/settings.hpp"

#include "core/model/core_error.hpp"
#include "providers/aws/region.hpp"
#include "providers/common/base_url.hpp"

namespace drelvo::providers::anthropic {

AnthropicSettings anthropic_settings_new(std::string api_key) {
  return common::settings_with_api_key<AnthropicSettings>(std::move(api_key));
}

AnthropicSettings anthropic_settings_with_base_url(AnthropicSettings settings, std::string_view base_url) {
  // Checked as given: normalising would turn "" into the default URL.
  common::check_base_url(base_url);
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

AnthropicAwsSettings anthropic_aws_settings_new(std::string api_key, std::string_view region) {
  aws::check_aws_region(region);
  AnthropicAwsSettings settings;
  settings.base_url = "https://aws-external-anthropic." + std::string(region) + ".api.aws/v1";
  settings.auth = std::move(api_key);
  return settings;
}

AnthropicAwsSettings anthropic_aws_settings_with_base_url(AnthropicAwsSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

}  // namespace drelvo::providers::anthropic
