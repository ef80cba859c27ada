// The Gemini API's image model. Model ids that begin with "gemini-" speak
// generateContent and answer with inline image parts; every other id is an
// Imagen model, which speaks ":predict" and answers with base64 predictions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/common/endpoint.hpp"

namespace drelvo::providers::google {

bool is_gemini_image_model(std::string_view model_id);

// The request of one call: the model path (given to `model_resource_path`)
// and method of the URL, the body and
// the warnings of building it. Throws UnsupportedFunctionality for what the
// family cannot do, before anything is sent.
struct GoogleImageRequest {
  std::string model_path;
  std::string method;
  core::Json body;
  std::vector<core::Warning> warnings;
};
GoogleImageRequest google_image_request(std::string_view model_id, const core::ImageCallOptions& options);

struct GeminiImageAnswer {
  std::vector<std::string> images;  // base64
  core::MediaProviderMetadata provider_metadata;
  std::optional<core::ImageUsage> usage;
};
GeminiImageAnswer read_gemini_image_response(const core::Json& answer);

struct ImagenAnswer {
  std::vector<std::string> images;  // base64
  core::MediaProviderMetadata provider_metadata;
};
ImagenAnswer read_imagen_response(const core::Json& answer);

// The images, provider metadata and usage of an answer body of the model's
// family; throws CoreError.
core::ImageResult google_image_result(std::string_view model_id, std::string_view body);

// `max_images` overrides the family's count when set.
core::ImageModelPtr new_google_image_model(common::Endpoint endpoint, std::string model_id,
                                           std::optional<std::uint32_t> max_images = std::nullopt);

}  // namespace drelvo::providers::google
