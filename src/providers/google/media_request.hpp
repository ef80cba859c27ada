// What the Gemini API's media models (embeddings, images, video) share:
// the key header and the URL of a model's method.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/string_map.hpp"
#include "providers/common/endpoint.hpp"

namespace drelvo::providers::google {

// "x-goog-api-key" with the key, then the endpoint's and the call's headers.
core::StringMap<std::string> google_media_headers(const common::Endpoint& endpoint,
                                                  const std::optional<core::StringMap<std::string>>& call_headers);

// "{base}/{path}:{method}" with the model's resource path (`model_resource_path`:
// "models/" before a bare id, every segment percent-encoded).
std::string google_method_url(const common::Endpoint& endpoint, std::string_view model_path, std::string_view method);

}  // namespace drelvo::providers::google
