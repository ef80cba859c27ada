#include "providers/google/media_request.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::google {

core::StringMap<std::string> google_media_headers(const common::Endpoint& endpoint,
                                                  const std::optional<core::StringMap<std::string>>& call_headers) {
  return common::media_headers("x-goog-api-key", endpoint.api_key, endpoint.headers, call_headers);
}

std::string google_method_url(const common::Endpoint& endpoint, std::string_view model_path, std::string_view method) {
  const auto encoded = common::percent_encode_path(model_path);
  if (!encoded) {
    throw core::CoreError::invalid_argument("Google model path " + common::quoted_literal(model_path) +
                                            " is not valid: it has an empty, \".\" or \"..\" segment");
  }
  std::string url = endpoint.base_url;
  url += '/';
  url += *encoded;
  url += ':';
  url += method;
  return url;
}

}  // namespace drelvo::providers::google
