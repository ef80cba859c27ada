#include "providers/cohere/reranking_model.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::cohere {

using common::read_json;
using core::Json;

namespace {

constexpr core::FieldInfo kResultFields[] = {
    core::required<&CohereRerankingResult::index>("index"),
    core::required<&CohereRerankingResult::relevance_score>("relevance_score"),
};
constexpr core::RecordInfo kResult{"struct CohereRerankingResult", kResultFields};

}  // namespace

void from_json_value(const Json& v, CohereRerankingResult& out) { common::wire_record_from_value(v, &out, kResult); }

namespace {

constexpr core::FieldInfo kRerankFields[] = {
    core::optional<&CohereRerankingResponse::id>("id"),
    core::required<&CohereRerankingResponse::results>("results"),
};
constexpr core::RecordInfo kRerank{"struct CohereRerankingResponse", kRerankFields};

class CohereRerankingModel final : public core::RerankingModelV4 {
 public:
  explicit CohereRerankingModel(CohereModelSettings settings) : settings_(std::move(settings)) {}

  std::string_view provider() const override { return "cohere"; }
  std::string_view model_id() const override { return settings_.model_id; }

  boost::asio::awaitable<core::RerankingResult> do_rerank(const core::RerankingCallOptions& options) const override {
    auto built = cohere_reranking_request(settings_.model_id, options);
    auto headers = common::media_headers("Authorization", "Bearer " + settings_.api_key, settings_.headers,
                                         options.headers);
    auto request = common::media_json_request(settings_.base_url + "/rerank", common::media_header_list(headers),
                                              std::move(built.body), options.cancel_signal);
    auto answer = co_await common::send_media_request(settings_, std::move(request), options.timeout,
                                                    common::MediaWork::Read);

    core::RerankingResult result = cohere_reranking_result(answer.body, std::move(answer.headers));
    result.warnings = std::move(built.warnings);
    co_return result;
  }

 private:
  CohereModelSettings settings_;
};

}  // namespace

CohereRerankingResponse read_cohere_reranking_response(const Json& value) {
  CohereRerankingResponse response;
  try {
    common::wire_record_from_value(value, &response, kRerank);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  return response;
}

core::RerankingResult cohere_reranking_result(std::string_view body, transport::HeaderMap headers) {
  Json answer = common::parse_answer_json(body);
  auto response = read_cohere_reranking_response(answer);
  core::RerankingResult result;
  result.ranking.reserve(response.results.size());
  for (const auto& entry : response.results) result.ranking.push_back({entry.index, entry.relevance_score});
  core::ResponseMetadata metadata;
  metadata.id = std::move(response.id);
  metadata.headers = std::move(headers);
  metadata.body = std::move(answer);
  result.response = std::move(metadata);
  return result;
}

CohereRerankingRequest cohere_reranking_request(std::string_view model_id, const core::RerankingCallOptions& options) {
  CohereRerankingRequest built;
  Json documents = Json::array();
  if (const auto* texts = std::get_if<core::RerankingDocuments::Text>(&options.documents.value)) {
    for (const auto& text : texts->values) documents.push_back(text);
  } else {
    built.warnings.push_back(core::Warning::Compatibility{"object documents", "Object documents are converted to strings."});
    for (const auto& value : std::get<core::RerankingDocuments::Object>(options.documents.value).values) {
      documents.push_back(core::to_json_text(value));
    }
  }

  using common::OptionType;
  common::warn_unread_options(options.provider_options, "cohere",
                              {{"maxTokensPerDoc", OptionType::Count}, {"priority", OptionType::Count}}, built.warnings);
  const Json* settings = common::provider_entry_object(options.provider_options, "cohere");
  const auto option = [&](std::string_view key) {
    return common::non_negative_integer(settings ? common::json_member(*settings, key) : nullptr);
  };
  Json& body = built.body = Json::object();
  body["model"] = model_id;
  body["query"] = options.query;
  body["documents"] = std::move(documents);
  body["top_n"] = options.top_n ? Json(*options.top_n) : Json(nullptr);
  if (const auto max_tokens = option("maxTokensPerDoc")) body["max_tokens_per_doc"] = *max_tokens;
  if (const auto priority = option("priority")) body["priority"] = *priority;
  return built;
}

core::RerankingModelPtr new_cohere_reranking_model(CohereModelSettings settings) {
  return std::make_shared<const CohereRerankingModel>(std::move(settings));
}

}  // namespace drelvo::providers::cohere
