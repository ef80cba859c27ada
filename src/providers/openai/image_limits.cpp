/*
 * Maps a model id to the image count one request may ask for; an unlisted id gets one.
 */
#include "providers/openai/image_limits.hpp"

namespace drelvo::providers::openai {

std::uint32_t openai_max_images_per_call(std::string_view model_id) {
  if (model_id == "dall-e-3") return 1;
  if (model_id == "dall-e-2" || model_id == "chatgpt-image-latest" || model_id.starts_with("gpt-image-")) return 10;
  return 1;
}

}  // namespace drelvo::providers::openai
