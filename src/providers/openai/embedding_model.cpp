/*
 * Builds the embedding request, sends it and turns the answer into one vector per text, in the
 * order of the texts. do_embed ties the steps together: body, POST, parsing, count check, then the
 * warnings about options. The parser trusts the service's numbering over the order of arrival and
 * throws on an index or vector it cannot use, because a gap would shift later vectors onto the
 * wrong texts. The body builder and the warnings read the same "openai" options separately, so a
 * change to what one accepts has to be matched in the other.
 */
#include "providers/openai/embedding_model.hpp"

#include <string>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/saturating.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/openai/media_request.hpp"

namespace drelvo::providers::openai {

using core::Json;
using common::json_member;

namespace {

// Both forms are read; base64 is the smaller answer.
bool is_encoding_format(const Json& value) { return value == "float" || value == "base64"; }

// The position of element `position` of "data": its "index" when it has one.
std::size_t embedding_slot(const Json& item, std::size_t position, std::size_t count) {
  // An element without an index takes its own position; with one, the index must be below count.
  // In an answer of 3 elements, 2 is the highest accepted and 3 throws.
  const Json* index = json_member(item, "index");
  if (index == nullptr) return position;
  const auto slot = common::non_negative_integer(index);
  if (!slot || *slot >= count) {
    throw core::CoreError::invalid_response_data("embedding " + std::to_string(position) + " of the answer has index " +
                                                 core::to_json_text(*index) + ", outside the " +
                                                 std::to_string(count) + " embeddings of the answer");
  }
  return static_cast<std::size_t>(*slot);
}

}  // namespace

std::vector<core::Warning> openai_embedding_warnings(const core::EmbeddingCallOptions& options) {
  std::vector<core::Warning> warnings;
  using common::OptionType;
  common::warn_unread_options(options.provider_options, "openai",
                              {{"dimensions", OptionType::Count}, {"user", OptionType::String},
                               {"encodingFormat", OptionType::String}},
                              warnings);
  const Json* entry = common::provider_entry_object(options.provider_options, "openai");
  if (entry == nullptr) return warnings;
  // Covers strings that name an unknown format. The is_string test leaves values of another type
  // to the call above, which is told to expect a string.
  if (const Json* v = json_member(*entry, "encodingFormat"); v && v->is_string() && !is_encoding_format(*v)) {
    warnings.push_back(common::unsent_option("openai", "encodingFormat",
                                             "\"float\" or \"base64\" is expected, got " + core::to_json_text(*v) +
                                                 "; \"float\" is sent"));
  }
  return warnings;
}

Json openai_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options) {
  Json body = Json::object();
  body["model"] = model_id;
  Json input = Json::array();
  for (const auto& text : options.values) input.push_back(text);
  body["input"] = std::move(input);
  const Json* entry = common::provider_entry_object(options.provider_options, "openai");
  const Json* format = common::string_option(entry, "encodingFormat");
  // An unknown or missing format falls back to "float", as the warning in
  // openai_embedding_warnings says.
  body["encoding_format"] = format && is_encoding_format(*format) ? *format : Json("float");
  if (entry) {
    if (auto dimensions = common::non_negative_integer(json_member(*entry, "dimensions"))) {
      body["dimensions"] = static_cast<std::uint32_t>(*dimensions);
    }
    if (const Json* user = json_member(*entry, "user"); user && user->is_string()) body["user"] = *user;
  }
  return body;
}

std::optional<std::vector<float>> decode_openai_embedding(const Json& item) {
  const Json* embedding = json_member(item, "embedding");
  if (embedding == nullptr) return std::nullopt;
  // The form is taken from the answer itself, not from the format requested, so either one is read
  // whatever was asked for.
  if (embedding->is_string()) {
    return common::decode_le_f32_base64(embedding->get_ref<const std::string&>());
  }
  return common::embedding_floats(*embedding);
}

core::EmbeddingResult openai_embedding_result(std::string_view body, transport::HeaderMap headers) {
  Json answer;
  try {
    answer = core::parse_json_value(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  core::EmbeddingResult result;
  // Without a "data" array the embeddings stay empty and nothing is thrown here; do_embed compares
  // the count afterwards.
  if (const Json* data = json_member(answer, "data"); data && data->is_array()) {
    // The service numbers its elements; they are kept in that order, which
    // is the order of the texts.
    const std::size_t count = data->size();
    result.embeddings.resize(count);
    // Records which slots are taken. Since each of the count elements needs a slot of its own
    // within range, a loop that ends without throwing has filled them all.
    std::vector<bool> filled(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& item = (*data)[i];
      // With indexes 1 and 0 in "data", the first element lands in embeddings[1] and the second in
      // embeddings[0].
      const std::size_t slot = embedding_slot(item, i, count);
      if (filled[slot]) {
        throw core::CoreError::invalid_response_data("the answer has two embeddings with index " +
                                                     std::to_string(slot));
      }
      auto vector = decode_openai_embedding(item);
      // Reports the position in "data", not the slot.
      if (!vector) throw common::undecodable_embedding(i);
      result.embeddings[slot] = std::move(*vector);
      filled[slot] = true;
    }
  }
  if (const Json* usage = json_member(answer, "usage")) {
    if (auto tokens = common::non_negative_integer(json_member(*usage, "prompt_tokens"))) {
      result.usage = core::EmbeddingUsage{core::saturate_u32(*tokens)};
    }
  }
  // The answer is moved last, because data, item and usage above point into it.
  result.response = core::MediaResponse{std::move(headers), std::move(answer)};
  return result;
}

// The coroutine keeps a reference to options and reads it again after the wait, so the caller must
// keep it alive until the result is there.
boost::asio::awaitable<core::EmbeddingResult> OpenAIEmbeddingModel::do_embed(
    const core::EmbeddingCallOptions& options) const {
  const auto& config = settings_.config;
  // Named, not temporaries of the awaited call: g++ 12 may destroy those twice.
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  transport::RequestBody body = transport::JsonBody{openai_embedding_body(settings_.model_id, options)};
  auto response =
      co_await post_media_request(config, "/embeddings", std::move(headers), std::move(body), options.cancel_signal,
                                options.timeout, common::MediaWork::Read);
  auto result = openai_embedding_result(response.body, std::move(response.headers));
  // The parser knows nothing of the request, so a short or long answer is checked here, against
  // the number of texts sent.
  common::check_embedding_count(result.embeddings.size(), options.values.size());
  result.warnings = openai_embedding_warnings(options);
  co_return result;
}

}  // namespace drelvo::providers::openai
