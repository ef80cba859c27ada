/*
 * Turns one image call into a single POST and its answer into images, usage and per-image
 * metadata. Control runs one way: openai_image_request picks a JSON body or a multipart form and
 * gathers warnings about what it leaves out, post_media_request sends it, and openai_image_result
 * reads the answer. The two setting tables decide which provider options reach which form, and
 * warn_unsent_image_options has to be kept in step with them. Input images are turned into bytes
 * while the request is built, so a bad one fails before the network is used. No state is kept
 * between calls.
 */
#include "providers/openai/image_model.hpp"

#include <utility>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/saturating.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/request_helpers.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/media_request.hpp"
#include "transport/multipart.hpp"

namespace drelvo::providers::openai {

using common::json_member;
using core::Json;

namespace {

// Provider option, generation body key, edit form field (empty: not sent).
struct ImageSetting {
  std::string_view option;
  std::string_view body_key;
  std::string_view form_field;
};

// An option added here also needs a place in the generation list of warn_unsent_image_options,
// which names the known options a second time. inputFidelity is absent because only the edit form
// takes it.
constexpr ImageSetting kGenerationSettings[] = {
    {"quality", "quality", ""},          {"style", "style", ""},
    {"background", "background", ""},    {"moderation", "moderation", ""},
    {"outputFormat", "output_format", ""}, {"outputCompression", "output_compression", ""},
    {"user", "user", ""},
};

constexpr ImageSetting kEditSettings[] = {
    {"quality", "", "quality"},
    {"background", "", "background"},
    {"outputFormat", "", "output_format"},
    {"outputCompression", "", "output_compression"},
    {"inputFidelity", "", "input_fidelity"},
    {"user", "", "user"},
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The DALL-E models answer with URLs unless asked for base64; the image
// models always answer with base64 and refuse the setting.
bool answers_with_urls(std::string_view model_id) {
  // The test works by exclusion, so an id of neither family, known or not, is treated like
  // "dall-e-2" and gets response_format added by both request builders.
  return !starts_with(model_id, "gpt-image-") && !starts_with(model_id, "chatgpt-image-");
}

Json generation_body(std::string_view model_id, const core::ImageCallOptions& options, const Json* settings) {
  Json body = Json::object();
  body["model"] = model_id;
  if (options.prompt) body["prompt"] = *options.prompt;
  body["n"] = options.n;
  if (options.size) body["size"] = core::display_size(*options.size);
  if (settings) {
    for (const auto& s : kGenerationSettings) {
      // The value is copied with whatever JSON type it has, so a number or an object goes out
      // unchanged; that is why the generation check accepts OptionType::Any throughout.
      if (const Json* v = json_member(*settings, s.option)) body[std::string(s.body_key)] = *v;
    }
  }
  if (answers_with_urls(model_id)) body["response_format"] = "b64_json";
  return body;
}

transport::BytesBody edit_body(std::string_view model_id, const core::ImageCallOptions& options,
                               const std::vector<core::ImageFile>& files, const Json* settings) {
  // Every image is turned into bytes before the form is built: a bad one
  // fails the call before anything else is done.
  std::vector<std::vector<std::uint8_t>> images;
  images.reserve(files.size());
  // images[i] holds the bytes of files[i]; the loop that adds the file parts relies on the two
  // having the same order and length.
  for (const auto& file : files) images.push_back(image_file_bytes(file));
  std::optional<std::vector<std::uint8_t>> mask;
  if (options.mask) mask = image_file_bytes(*options.mask);

  auto form = transport::multipart_form_new();
  transport::multipart_add_text(form, "model", model_id);
  if (options.prompt) transport::multipart_add_text(form, "prompt", *options.prompt);
  transport::multipart_add_text(form, "n", std::to_string(options.n));
  if (options.size) transport::multipart_add_text(form, "size", core::display_size(*options.size));
  if (settings) {
    for (const auto& s : kEditSettings) {
      const Json* v = json_member(*settings, s.option);
      if (v == nullptr) continue;
      // The compression level goes out as written; the others only as text.
      if (s.option == "outputCompression") {
        transport::multipart_add_text(form, s.form_field, core::to_json_text(*v));
      } else if (v->is_string()) {
        // A value of another type adds no field; the edit list in warn_unsent_image_options asks
        // for strings so that the caller hears of it.
        transport::multipart_add_text(form, s.form_field, v->get_ref<const std::string&>());
      }
    }
  }
  // Edits default to URLs too, which this model does not read.
  if (answers_with_urls(model_id)) transport::multipart_add_text(form, "response_format", "b64_json");
  const std::string_view image_field = files.size() == 1 ? "image" : "image[]";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // std::get cannot throw here: image_file_bytes has already refused every input that is not the
    // File alternative.
    const auto& media_type = std::get<core::ImageFile::File>(files[i].value).media_type;
    const auto& bytes = images[i];
    // The part is given a view of the bytes in `images`, not a copy made here. `images` is
    // declared before `form` and left alone until the function returns, so the view stays valid
    // through multipart_finish.
    transport::multipart_add_file(form, image_field, common::upload_filename("image", media_type), media_type,
                                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  if (mask) {
    const auto& media_type = std::get<core::ImageFile::File>(options.mask->value).media_type;
    transport::multipart_add_file(form, "mask", common::upload_filename("mask", media_type), media_type,
                                  std::string_view(reinterpret_cast<const char*>(mask->data()), mask->size()));
  }
  auto [bytes, content_type] = transport::multipart_finish(std::move(form));
  return transport::BytesBody{std::move(bytes), std::move(content_type)};
}

// Gives nothing for a missing object, a missing member or a value that is no non-negative integer,
// so one odd count does not fail the answer. A count too large for 32 bits is held at the top:
// 5000000000 becomes 4294967295.
std::optional<std::uint32_t> u32_member(const Json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  auto v = common::non_negative_integer(json_member(*object, key));
  if (!v) return std::nullopt;
  return core::saturate_u32(*v);
}

// The URL of an image the service did not inline.
const Json* image_url(const Json& image) {
  // Inline data wins: an element with both a base64 string and a URL counts as inlined and gives
  // null. The pointer returned points into `image`, so it lives no longer than the answer.
  if (const Json* b64 = json_member(image, "b64_json"); b64 && b64->is_string()) return nullptr;
  const Json* url = json_member(image, "url");
  return url && url->is_string() ? url : nullptr;
}

// Makes one entry per element of `data`, in the same order, also for an element without an image,
// so a position here is a position in the answer and not in the list of inlined images.
Json image_metadata_list(const Json& answer, const Json& data) {
  const auto created = common::non_negative_integer(json_member(answer, "created"));
  const Json* usage = json_member(answer, "usage");
  const Json* details = usage ? json_member(*usage, "input_tokens_details") : nullptr;
  Json shared = Json::object();
  if (created) shared["created"] = *created;
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"size", "size"}, {"quality", "quality"}, {"background", "background"}, {"output_format", "outputFormat"}};
  for (const auto& [from, to] : kTexts) {
    if (const Json* v = json_member(answer, from); v && v->is_string()) shared[std::string(to)] = *v;
  }
  Json list = Json::array();
  const std::size_t count = data.size();
  for (std::size_t i = 0; i < count; ++i) {
    Json entry = Json::object();
    if (const Json* revised = json_member(data[i], "revised_prompt"); revised && revised->is_string()) {
      entry["revisedPrompt"] = *revised;
    }
    if (const Json* url = image_url(data[i])) entry["url"] = *url;
    // These keys differ from revisedPrompt, url and the token shares, so no copy overwrites a
    // value set for the image itself.
    for (const auto& [key, value] : shared.items()) entry[key] = value;
    if (auto share = split_input_token_details(details, i, count)) {
      for (const auto& [key, value] : share->items()) entry[key] = value;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

std::vector<std::uint8_t> image_file_bytes(const core::ImageFile& file) {
  if (const auto* inline_file = std::get_if<core::ImageFile::File>(&file.value)) {
    return common::file_data_bytes(inline_file->data);
  }
  throw core::CoreError::invalid_argument("OpenAI image edit does not support URL files in this implementation");
}

// Splits each total evenly and hands the remainder to the last image, so the shares add up to the
// total. With 100 tokens and 3 images, indexes 0 and 1 get 33 and index 2 gets 100 - 33 * 2 = 34.
// The caller keeps index below count.
std::optional<Json> split_input_token_details(const Json* details, std::size_t index, std::size_t count) {
  if (details == nullptr || count == 0) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kShares[] = {{"image_tokens", "imageTokens"},
                                                                               {"text_tokens", "textTokens"}};
  Json out = Json::object();
  for (const auto& [from, to] : kShares) {
    const auto total = common::non_negative_integer(json_member(*details, from));
    if (!total) continue;
    const std::uint64_t each = *total / count;
    out[std::string(to)] = index + 1 == count ? *total - each * (count - 1) : each;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// The settings a request has no place for: those of the other request
// form, values an edit cannot send as text, and names of no setting.
void warn_unsent_image_options(const core::ImageCallOptions& options, bool edit, std::vector<core::Warning>& warnings) {
  using common::OptionType;
  const Json* settings = common::provider_entry_object(options.provider_options, "openai");
  const auto other_form = [&](std::string_view key, std::string_view form) {
    if (settings && json_member(*settings, key)) {
      warnings.push_back(common::unsent_option("openai", key, "not taken by image " + std::string(form) + "; not sent"));
    }
  };
  if (edit) {
    // Strings are asked for because edit_body sends these fields only as text; outputCompression
    // is exempt as it is written out as JSON text. Style and moderation are listed although an
    // edit sends neither, so that they count as known names and get the more exact warning below.
    common::warn_unread_options(options.provider_options, "openai",
                                {{"quality", OptionType::String}, {"background", OptionType::String},
                                 {"outputFormat", OptionType::String}, {"outputCompression", OptionType::Any},
                                 {"inputFidelity", OptionType::String}, {"user", OptionType::String},
                                 {"style", OptionType::Any}, {"moderation", OptionType::Any}},
                                warnings);
    other_form("style", "edits");
    other_form("moderation", "edits");
  } else {
    common::warn_unread_options(options.provider_options, "openai",
                                {{"quality", OptionType::Any}, {"style", OptionType::Any}, {"background", OptionType::Any},
                                 {"moderation", OptionType::Any}, {"outputFormat", OptionType::Any},
                                 {"outputCompression", OptionType::Any}, {"user", OptionType::Any},
                                 {"inputFidelity", OptionType::Any}},
                                warnings);
    other_form("inputFidelity", "generation");
  }
}

}  // namespace

// Unsupported inputs become warnings and do not stop the request. Whether `files` is set, not how
// many it holds, decides between the two endpoints.
ImageRequest openai_image_request(std::string_view model_id, const core::ImageCallOptions& options) {
  ImageRequest request;
  if (options.aspect_ratio) {
    request.warnings.push_back(core::Warning::Unsupported{
        "aspectRatio", "This model does not support aspect ratio. Use `size` instead."});
  }
  if (options.seed) request.warnings.push_back(core::Warning::Unsupported{"seed", std::nullopt});
  if (options.mask && !options.files) {
    request.warnings.push_back(
        core::Warning::Unsupported{"mask", "a mask goes with `files`, the images it edits; not sent"});
  }
  const Json* settings = common::provider_entry_object(options.provider_options, "openai");
  warn_unsent_image_options(options, options.files.has_value(), request.warnings);
  if (options.files) {
    request.path = "/images/edits";
    request.body = edit_body(model_id, options, *options.files, settings);
  } else {
    request.path = "/images/generations";
    request.body = transport::JsonBody{generation_body(model_id, options, settings)};
  }
  return request;
}

// Succeeds when at least one element holds base64 or a URL. For three elements with base64, a URL
// and base64, the result has two images, one warning and three metadata entries.
core::ImageResult openai_image_result(std::string_view body) {
  Json answer;
  try {
    answer = core::parse_json_value(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  core::ImageResult result;
  const Json* data = json_member(answer, "data");
  const bool has_data = data && data->is_array();
  auto inlined = has_data ? common::collect_string_members(*data, "b64_json") : std::vector<std::string>{};
  std::size_t linked = 0;
  if (has_data)
    for (const Json& image : *data) linked += image_url(image) != nullptr;
  if (inlined.empty() && linked == 0)
    throw core::CoreError::invalid_response_data(
        "the answer has no image: no element of \"data\" holds \"b64_json\" or \"url\"");
  if (linked > 0)
    result.warnings.push_back(core::Warning::Other{
        std::to_string(linked) +
        (linked == 1 ? " image came as a URL and was not inlined" : " images came as URLs and were not inlined") +
        "; the URLs are under provider_metadata openai images[].url"});
  result.images.value = core::GeneratedImages::Base64{std::move(inlined)};
  if (const Json* usage = json_member(answer, "usage")) {
    result.usage = core::ImageUsage{u32_member(usage, "input_tokens"), u32_member(usage, "output_tokens"),
                                    u32_member(usage, "total_tokens")};
  }
  Json images = has_data ? image_metadata_list(answer, *data) : Json::array();
  Json openai = Json::object();
  openai["images"] = std::move(images);
  result.provider_metadata = core::MediaProviderMetadata{{"openai", std::move(openai)}};
  return result;
}

// `options` is held by reference across the wait, so the caller has to keep it alive until the
// awaitable completes.
boost::asio::awaitable<core::ImageResult> OpenAIImageModel::do_generate(const core::ImageCallOptions& options) const {
  const auto& config = settings_.config;
  ImageRequest request = openai_image_request(settings_.model_id, options);
  // Taken before the wait, so it marks the start of the request and not the arrival of the answer.
  std::string timestamp = common::rfc3339_now();
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  // The path is passed as a view into `request`, which stays in the coroutine frame during the
  // wait; only its body is moved away, and the warnings are still needed afterwards.
  auto response = co_await post_media_request(config, request.path, std::move(headers), std::move(request.body),
                                              options.cancel_signal, options.timeout,
                                              common::MediaWork::Generation);
  core::ImageResult result = openai_image_result(response.body);
  result.warnings.insert(result.warnings.begin(), std::make_move_iterator(request.warnings.begin()),
                         std::make_move_iterator(request.warnings.end()));
  result.response.timestamp = std::move(timestamp);
  result.response.model_id = settings_.model_id;
  result.response.headers = std::move(response.headers);
  co_return result;
}

}  // namespace drelvo::providers::openai
