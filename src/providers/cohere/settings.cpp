#include "providers/cohere/settings.hpp"

#include "transport/multipart.hpp"

namespace drelvo::providers::cohere {

CohereSettings cohere_settings_new(std::string api_key) {
  CohereSettings settings;
  settings.api_key = std::move(api_key);
  return settings;
}

CohereSettings cohere_settings_with_base_url(CohereSettings settings, std::string_view base_url) {
  settings.base_url = transport::strip_trailing_slash(base_url);
  return settings;
}

CohereModelValue cohere_model_new(const CohereSettings& settings, std::string model_id) {
  return {std::move(model_id), settings.api_key, settings.base_url, settings.api_key_source, settings.retry};
}

}  // namespace drelvo::providers::cohere
