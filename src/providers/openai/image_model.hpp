// The OpenAI image model: a prompt alone is a generation (JSON POST to
// "/images/generations"); input images make an edit (multipart POST to
// "/images/edits"). Both answers give the images as base64 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/media/media_models.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/image_limits.hpp"
#include "transport/http_request.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::openai {

class OpenAIImageModel final : public core::ImageModelV4 {
 public:
  explicit OpenAIImageModel(OpenAIModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return settings_.config.provider; }
  std::string_view model_id() const override { return settings_.model_id; }
  std::optional<std::uint32_t> max_images_per_call() const override {
    return openai_max_images_per_call(settings_.model_id);
  }
  boost::asio::awaitable<core::ImageResult> do_generate(const core::ImageCallOptions& options) const override;

 private:
  OpenAIModelSettings settings_;
};

struct ImageRequest {
  std::string path;  // "/images/generations" or "/images/edits"
  transport::RequestBody body;
  std::vector<core::Warning> warnings;
};

// Throws CoreError InvalidArgument for an input image that cannot be sent.
ImageRequest openai_image_request(std::string_view model_id, const core::ImageCallOptions& options);
// The bytes of an input image of an edit.
std::vector<std::uint8_t> image_file_bytes(const core::ImageFile& file);
// Images, usage and provider metadata of an answer body; throws the JSON
// reader's CoreError.
core::ImageResult openai_image_result(std::string_view body);
// One image's share of the answer's input token details, when it has any.
std::optional<core::Json> split_input_token_details(const core::Json* details, std::size_t index, std::size_t count);

}  // namespace drelvo::providers::openai
