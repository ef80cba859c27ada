#include "providers/cohere/embedding_model.hpp"

#include <nlohmann/json.hpp>

#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"

namespace drelvo::providers::cohere {

using core::Json;

namespace {

class CohereEmbeddingModel final : public core::EmbeddingModelV4 {
 public:
  explicit CohereEmbeddingModel(CohereModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return "cohere"; }
  std::string_view model_id() const override { return settings_.model_id; }
  std::optional<std::uint32_t> max_embeddings_per_call() const override { return 96; }
  bool supports_parallel_calls() const override { return true; }

  boost::asio::awaitable<core::EmbeddingResult> do_embed(const core::EmbeddingCallOptions& options) const override {
    auto headers = common::media_headers("Authorization", "Bearer " + settings_.api_key, settings_.headers,
                                         options.headers);
    auto request = common::media_json_request(settings_.base_url + "/embed", common::media_header_list(headers),
                                              cohere_embedding_body(settings_.model_id, options),
                                              options.cancel_signal);
    auto answer = co_await common::send_media_request(settings_, std::move(request), options.timeout,
                                                    common::MediaWork::Read);
    auto result = cohere_embedding_result(answer.body, std::move(answer.headers));
    common::check_embedding_count(result.embeddings.size(), options.values.size());
    result.warnings = cohere_embedding_warnings(options);
    co_return result;
  }

 private:
  CohereModelSettings settings_;
};

}  // namespace

std::vector<core::Warning> cohere_embedding_warnings(const core::EmbeddingCallOptions& options) {
  using common::OptionType;
  std::vector<core::Warning> warnings;
  common::warn_unread_options(options.provider_options, "cohere",
                              {{"inputType", OptionType::String}, {"truncate", OptionType::String},
                               {"outputDimension", OptionType::Count}},
                              warnings);
  return warnings;
}

Json cohere_embedding_body(std::string_view model_id, const core::EmbeddingCallOptions& options) {
  const Json* settings = common::provider_entry_object(options.provider_options, "cohere");
  Json body = Json::object();
  body["model"] = model_id;
  body["embedding_types"] = Json::array({"float"});
  body["texts"] = options.values;
  const Json* input_type = common::string_option(settings, "inputType");
  body["input_type"] = input_type ? *input_type : Json("search_query");
  if (const Json* truncate = common::string_option(settings, "truncate")) body["truncate"] = *truncate;
  if (const auto dimension = common::json_count(settings ? common::json_member(*settings, "outputDimension") : nullptr)) {
    body["output_dimension"] = *dimension;
  }
  return body;
}

std::vector<std::vector<float>> collect_cohere_embedding_vectors(const Json& elements) {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto vector = common::embedding_floats(elements[i]);
    if (!vector) throw common::undecodable_embedding(i);
    vectors.push_back(std::move(*vector));
  }
  return vectors;
}

core::EmbeddingResult cohere_embedding_result(std::string_view body, transport::HeaderMap headers) {
  core::EmbeddingResult result;
  Json answer = common::parse_answer_json(body);
  if (const Json* embeddings = common::json_member(answer, "embeddings")) {
    if (const Json* floats = common::json_member(*embeddings, "float"); floats && floats->is_array()) {
      result.embeddings = collect_cohere_embedding_vectors(*floats);
    }
  }
  const Json* meta = common::json_member(answer, "meta");
  const Json* billed = meta ? common::json_member(*meta, "billed_units") : nullptr;
  const auto tokens = common::json_count(billed ? common::json_member(*billed, "input_tokens") : nullptr);
  result.usage = core::EmbeddingUsage{tokens.value_or(0)};
  result.response = core::MediaResponse{std::move(headers), std::move(answer)};
  return result;
}

core::EmbeddingModelPtr new_cohere_embedding_model(CohereModelSettings settings) {
  return std::make_shared<const CohereEmbeddingModel>(std::move(settings));
}

}  // namespace drelvo::providers::cohere
