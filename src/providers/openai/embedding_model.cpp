#include "providers/openai/embedding_model.hpp"

#include <string>

#include "core/json/json_reader.hpp"
#include "core/model/saturating.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/openai/media_request.hpp"

namespace drelvo::providers::openai {

using core::Json;
using common::json_member;

Json openai_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options) {
  Json body = Json::object();
  body["model"] = model_id;
  Json input = Json::array();
  for (const auto& text : options.values) input.push_back(text);
  body["input"] = std::move(input);
  body["encoding_format"] = "float";
  if (const Json* entry = common::provider_entry_object(options.provider_options, "openai")) {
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
  if (const Json* data = json_member(answer, "data"); data && data->is_array()) {
    result.embeddings.reserve(data->size());
    for (std::size_t i = 0; i < data->size(); ++i) {
      auto vector = decode_openai_embedding((*data)[i]);
      if (!vector) throw common::undecodable_embedding(i);
      result.embeddings.push_back(std::move(*vector));
    }
  }
  if (const Json* usage = json_member(answer, "usage")) {
    if (auto tokens = common::non_negative_integer(json_member(*usage, "prompt_tokens"))) {
      result.usage = core::EmbeddingUsage{core::saturate_u32(*tokens)};
    }
  }
  result.response = core::MediaResponse{std::move(headers), std::move(answer)};
  return result;
}

boost::asio::awaitable<core::EmbeddingResult> OpenAIEmbeddingModel::do_embed(
    const core::EmbeddingCallOptions& options) const {
  const auto& config = settings_.config;
  // Named, not temporaries of the awaited call: g++ 12 may destroy those twice.
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  transport::RequestBody body = transport::JsonBody{openai_embedding_body(settings_.model_id, options)};
  auto response =
      co_await post_media_request(config, "/embeddings", std::move(headers), std::move(body), options.cancel_signal,
                                options.timeout, common::MediaWork::Read);
  co_return openai_embedding_result(response.body, std::move(response.headers));
}

}  // namespace drelvo::providers::openai
