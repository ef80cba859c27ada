#include "providers/cohere/settings.hpp"

#include "providers/common/base_url.hpp"

namespace drelvo::providers::cohere {

CohereSettings cohere_settings_new(std::string api_key) {
  return common::settings_with_api_key<CohereSettings>(std::move(api_key));
}

CohereSettings cohere_settings_with_base_url(CohereSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

CohereModelSettings cohere_model_new(const CohereSettings& settings, std::string model_id) {
  common::check_base_url(settings.base_url);
  CohereModelSettings model;
  static_cast<common::Endpoint&>(model) = settings;
  model.model_id = std::move(model_id);
  return model;
}

}  // namespace drelvo::providers::cohere
