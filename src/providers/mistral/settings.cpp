/*
 * Makes Mistral settings through the shared endpoint helpers: one function starts from an API key,
 * the other replaces the base URL of settings passed by value.
 */
#include "providers/mistral/settings.hpp"

namespace drelvo::providers::mistral {

MistralSettings mistral_settings_new(std::string api_key) {
  return common::settings_with_api_key<MistralSettings>(std::move(api_key));
}

MistralSettings mistral_settings_with_base_url(MistralSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

}  // namespace drelvo::providers::mistral
