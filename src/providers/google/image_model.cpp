#include "providers/google/image_model.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/model/core_error.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/google/media_request.hpp"

namespace drelvo::providers::google {

using core::Json;

namespace {

constexpr std::string_view kSizeDetails = "This model does not support the `size` option. Use `aspectRatio` instead.";

struct GoogleImageOptions {
  const Json* entry = nullptr;  // the "google" object, when there is one
  std::optional<std::string> person_generation;
  std::optional<Json> google_search;  // any value, null included
};

GoogleImageOptions read_google_image_options(const core::StringMap<Json>& provider_options) {
  GoogleImageOptions options;
  options.entry = common::provider_entry_object(provider_options, "google");
  if (const Json* person = common::string_option(options.entry, "personGeneration")) {
    options.person_generation = person->get<std::string>();
  }
  if (const Json* search = options.entry ? common::json_member(*options.entry, "googleSearch") : nullptr) {
    options.google_search = *search;
  }
  return options;
}

core::Warning unsupported_option(std::string feature, std::string_view details) {
  return core::Warning::Unsupported{std::move(feature), std::string(details)};
}

GoogleImageRequest imagen_request(std::string_view model_id, const core::ImageCallOptions& options) {
  if (options.files && !options.files->empty()) {
    throw core::CoreError::unsupported(
        "Google Gemini API does not support image editing with Imagen models. Use Google Vertex AI "
        "(@tarven/google-vertex) for image editing capabilities.");
  }
  if (options.mask) {
    throw core::CoreError::unsupported(
        "Google Gemini API does not support image editing with masks. Use Google Vertex AI (@tarven/google-vertex) "
        "for image editing capabilities.");
  }
  GoogleImageRequest request{"models/" + std::string(model_id), "predict", Json::object(), {}};
  if (options.size) request.warnings.push_back(unsupported_option("size", kSizeDetails));
  if (options.seed) {
    request.warnings.push_back(unsupported_option("seed", "This model does not support the `seed` option through this provider."));
  }
  const auto google = read_google_image_options(options.provider_options);
  Json parameters = Json::object();
  parameters["sampleCount"] = options.n;
  if (options.aspect_ratio) parameters["aspectRatio"] = core::display_aspect_ratio(*options.aspect_ratio);
  if (google.person_generation) parameters["personGeneration"] = *google.person_generation;
  if (google.google_search) {
    request.warnings.push_back(
        unsupported_option("googleSearch", "Google Search grounding is only supported on Gemini image models."));
  }
  // The Gemini API's Imagen takes no other setting: a negative prompt, for
  // one, is refused there.
  using common::OptionType;
  common::warn_unread_options(options.provider_options, "google",
                              {{"personGeneration", OptionType::String}, {"googleSearch", OptionType::Any}},
                              request.warnings);
  request.body["instances"] = Json::array({Json{{"prompt", options.prompt ? Json(*options.prompt) : Json(nullptr)}}});
  request.body["parameters"] = std::move(parameters);
  return request;
}

GoogleImageRequest gemini_request(std::string_view model_id, const core::ImageCallOptions& options) {
  if (options.mask) throw core::CoreError::unsupported("Gemini image models do not support mask-based image editing.");
  if (options.n > 1) {
    throw core::CoreError::unsupported(
        "Gemini image models do not support generating a set number of images per call. Use n=1 or omit the n "
        "parameter.");
  }
  GoogleImageRequest request;
  request.model_path = model_id;  // a bare id gets "models/"; one holding "/" is a path of its own
  request.method = "generateContent";
  if (options.size) request.warnings.push_back(unsupported_option("size", kSizeDetails));
  const auto google = read_google_image_options(options.provider_options);

  Json parts = Json::array();
  if (options.prompt) parts.push_back(Json{{"text", *options.prompt}});
  for (const auto& file : options.files.value_or(std::vector<core::ImageFile>{})) {
    if (const auto* url = std::get_if<core::ImageFile::Url>(&file.value)) {
      throw core::CoreError::unsupported(
          "URL-based input images with media type \"image/*\" are not passed as inline bytes. URL: " + url->url);
    }
    const auto& inline_file = std::get<core::ImageFile::File>(file.value);
    parts.push_back(Json{{"inlineData", Json{{"mimeType", inline_file.media_type},
                                             {"data", common::file_data_base64(inline_file.data)}}}});
  }

  Json config = Json::object();
  config["responseModalities"] = Json::array({"IMAGE"});
  if (options.aspect_ratio) config["imageConfig"] = Json{{"aspectRatio", core::display_aspect_ratio(*options.aspect_ratio)}};
  if (options.seed) config["seed"] = *options.seed;
  if (google.entry) {
    for (const auto& [key, value] : google.entry->items()) {
      if (key == "aspectRatio" || key == "personGeneration") {
        request.warnings.push_back(common::unsent_option(
            "google", key,
            key == "aspectRatio" ? "the call's aspect_ratio sets it; not sent" : "not taken by Gemini image models; not sent"));
      }
      if (key == "aspectRatio" || key == "googleSearch" || key == "personGeneration") continue;
      config[key] = value;
    }
  }

  request.body = Json::object();
  request.body["contents"] = Json::array({Json{{"role", "user"}, {"parts", std::move(parts)}}});
  request.body["generationConfig"] = std::move(config);
  if (google.google_search) request.body["tools"] = Json::array({Json{{"googleSearch", *google.google_search}}});
  return request;
}

class GoogleImageModel final : public core::ImageModelV4 {
 public:
  GoogleImageModel(common::Endpoint endpoint, std::string model_id, std::optional<std::uint32_t> max_images)
      : endpoint_(std::move(endpoint)), model_id_(std::move(model_id)), max_images_(max_images) {}

  std::string_view provider() const override { return "google.generative-ai"; }
  std::string_view model_id() const override { return model_id_; }
  std::optional<std::uint32_t> max_images_per_call() const override {
    return max_images_.value_or(is_gemini_image_model(model_id_) ? 10 : 4);
  }

  boost::asio::awaitable<core::ImageResult> do_generate(const core::ImageCallOptions& options) const override {
    auto built = google_image_request(model_id_, options);
    auto url = google_method_url(endpoint_, built.model_path, built.method);
    auto request = common::media_json_request(
        std::move(url), common::media_header_list(google_media_headers(endpoint_, options.headers)),
        std::move(built.body), options.cancel_signal);
    auto answer = co_await common::send_media_request(endpoint_, std::move(request), options.timeout,
                                                    common::MediaWork::Generation);

    core::ImageResult result = google_image_result(model_id_, answer.body);
    result.warnings = std::move(built.warnings);
    result.response = common::stamped_response(model_id_, std::move(answer.headers));
    co_return result;
  }

 private:
  common::Endpoint endpoint_;
  std::string model_id_;
  std::optional<std::uint32_t> max_images_;
};

core::MediaProviderMetadata google_images_metadata(std::size_t count, const Json* grounding) {
  Json google = Json::object();
  google["images"] = Json::array();
  for (std::size_t i = 0; i < count; ++i) google["images"].push_back(Json::object());
  if (grounding) google["groundingMetadata"] = *grounding;
  return core::MediaProviderMetadata{{"google", std::move(google)}};
}

}  // namespace

bool is_gemini_image_model(std::string_view model_id) { return model_id.starts_with("gemini-"); }

core::ImageResult google_image_result(std::string_view model_id, std::string_view body) {
  const Json answer = common::parse_answer_json(body);
  core::ImageResult result;
  if (is_gemini_image_model(model_id)) {
    auto read = read_gemini_image_response(answer);
    result.images.value = core::GeneratedImages::Base64{std::move(read.images)};
    result.provider_metadata = std::move(read.provider_metadata);
    result.usage = read.usage;
  } else {
    auto read = read_imagen_response(answer);
    result.images.value = core::GeneratedImages::Base64{std::move(read.images)};
    result.provider_metadata = std::move(read.provider_metadata);
  }
  return result;
}

GoogleImageRequest google_image_request(std::string_view model_id, const core::ImageCallOptions& options) {
  return is_gemini_image_model(model_id) ? gemini_request(model_id, options) : imagen_request(model_id, options);
}

GeminiImageAnswer read_gemini_image_response(const Json& answer) {
  GeminiImageAnswer read;
  const Json* grounding = nullptr;
  if (const Json* candidates = common::json_member(answer, "candidates"); candidates && candidates->is_array()) {
    for (const auto& candidate : *candidates) {
      if (const Json* found = common::json_member(candidate, "groundingMetadata")) grounding = found;
      const Json* content = common::json_member(candidate, "content");
      const Json* parts = content ? common::json_member(*content, "parts") : nullptr;
      if (!parts || !parts->is_array()) continue;
      for (const auto& part : *parts) {
        const Json* inline_data = common::json_member(part, "inlineData");
        if (!inline_data) continue;
        const Json* mime = common::json_member(*inline_data, "mimeType");
        const Json* data = common::json_member(*inline_data, "data");
        if (mime && mime->is_string() && mime->get_ref<const std::string&>().starts_with("image/") && data &&
            data->is_string()) {
          read.images.push_back(data->get<std::string>());
        }
      }
    }
  }
  if (const Json* usage = common::json_member(answer, "usageMetadata")) {
    core::ImageUsage counts;
    counts.input_tokens = common::json_count(common::json_member(*usage, "promptTokenCount"));
    counts.output_tokens = common::json_count(common::json_member(*usage, "candidatesTokenCount"));
    counts.total_tokens = common::json_count(common::json_member(*usage, "totalTokenCount"));
    if (!counts.total_tokens) {
      const std::uint64_t sum = std::uint64_t{counts.input_tokens.value_or(0)} + counts.output_tokens.value_or(0);
      counts.total_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
    }
    read.usage = counts;
  }
  read.provider_metadata = google_images_metadata(read.images.size(), grounding);
  return read;
}

ImagenAnswer read_imagen_response(const Json& answer) {
  ImagenAnswer read;
  std::size_t predictions_count = 0;
  if (const Json* predictions = common::json_member(answer, "predictions"); predictions && predictions->is_array()) {
    predictions_count = predictions->size();
    read.images = common::collect_string_members(*predictions, "bytesBase64Encoded");
  }
  read.provider_metadata = google_images_metadata(predictions_count, nullptr);
  return read;
}

core::ImageModelPtr new_google_image_model(common::Endpoint endpoint, std::string model_id,
                                           std::optional<std::uint32_t> max_images) {
  common::check_base_url(endpoint.base_url);
  return std::make_shared<const GoogleImageModel>(std::move(endpoint), std::move(model_id), max_images);
}

}  // namespace drelvo::providers::google
