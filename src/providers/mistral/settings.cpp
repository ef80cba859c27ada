#include "providers/mistral/settings.hpp"

#include "transport/multipart.hpp"

namespace drelvo::providers::mistral {

MistralSettings mistral_settings_new(std::string api_key) {
  MistralSettings settings;
  settings.api_key = std::move(api_key);
  return settings;
}

MistralSettings mistral_settings_with_base_url(MistralSettings settings, std::string_view base_url) {
  settings.base_url = transport::strip_trailing_slash(base_url);
  return settings;
}

}  // namespace drelvo::providers::mistral
