#include "providers/google/media_request.hpp"

#include "providers/common/media_exchange.hpp"
#include "providers/google/settings.hpp"

namespace drelvo::providers::google {

core::StringMap<std::string> google_media_headers(const common::Endpoint& endpoint,
                                                  const std::optional<core::StringMap<std::string>>& call_headers) {
  return common::media_headers("x-goog-api-key", endpoint.api_key, endpoint.headers, call_headers);
}

std::string google_method_url(const common::Endpoint& endpoint, std::string_view model_path, std::string_view method) {
  std::string url = endpoint.base_url;
  url += '/';
  url += model_resource_path(model_path, "Google");
  url += ':';
  url += method;
  return url;
}

}  // namespace drelvo::providers::google
