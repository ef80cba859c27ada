#include "providers/google/settings.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::google {

GoogleSettings google_settings_new(std::string api_key) {
  return common::settings_with_api_key<GoogleSettings>(std::move(api_key));
}

GoogleSettings google_settings_with_base_url(GoogleSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

std::string model_resource_path(std::string_view model_id, std::string_view service) {
  auto path = common::percent_encode_path(model_id);
  if (!path) {
    throw core::CoreError::invalid_argument(std::string(service) + " model id " + common::quoted_literal(model_id) +
                                            " is not valid: it is empty or has an empty, \".\" or \"..\" "
                                            "path segment");
  }
  return model_id.find('/') == std::string_view::npos ? "models/" + *path : std::move(*path);
}

}  // namespace drelvo::providers::google
