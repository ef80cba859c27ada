#include "providers/google/embedding_model.hpp"

#include <nlohmann/json.hpp>

#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/google/media_request.hpp"

namespace drelvo::providers::google {

using core::Json;

namespace {

class GoogleEmbeddingModel final : public core::EmbeddingModelV4 {
 public:
  GoogleEmbeddingModel(common::Endpoint endpoint, std::string model_id)
      : endpoint_(std::move(endpoint)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return "google.generative-ai"; }
  std::string_view model_id() const override { return model_id_; }
  std::optional<std::uint32_t> max_embeddings_per_call() const override { return 100; }
  bool supports_parallel_calls() const override { return true; }

  boost::asio::awaitable<core::EmbeddingResult> do_embed(const core::EmbeddingCallOptions& options) const override {
    auto built = google_embedding_request(model_id_, options);
    const bool single = options.values.size() == 1;
    auto url = google_method_url(endpoint_, "models/" + model_id_, built.method);
    auto request = common::media_json_request(
        std::move(url), common::media_header_list(google_media_headers(endpoint_, options.headers)),
        std::move(built.body), options.cancel_signal);
    auto answer = co_await common::send_media_request(endpoint_, std::move(request), options.timeout,
                                                    common::MediaWork::Read);
    auto result = google_embedding_result(answer.body, std::move(answer.headers), single);
    common::check_embedding_count(result.embeddings.size(), options.values.size());
    result.warnings = google_embedding_warnings(options);
    co_return result;
  }

 private:
  common::Endpoint endpoint_;
  std::string model_id_;
};

}  // namespace

std::vector<core::Warning> google_embedding_warnings(const core::EmbeddingCallOptions& options) {
  using common::OptionType;
  std::vector<core::Warning> warnings;
  common::warn_unread_options(options.provider_options, "google",
                              {{"outputDimensionality", OptionType::Count}, {"taskType", OptionType::String}},
                              warnings);
  return warnings;
}

GoogleEmbeddingRequest google_embedding_request(std::string_view model_id, const core::EmbeddingCallOptions& options) {
  const Json* settings = common::provider_entry_object(options.provider_options, "google");
  const auto dimensionality =
      common::json_count(settings ? common::json_member(*settings, "outputDimensionality") : nullptr);
  const Json* task_type = common::string_option(settings, "taskType");
  const bool single = options.values.size() == 1;

  const auto embedding_request = [&](const std::string& text) {
    Json request = Json::object();
    request["model"] = "models/" + std::string(model_id);
    Json content = Json::object();
    if (!single) content["role"] = "user";
    content["parts"] = Json::array({Json{{"text", text}}});
    request["content"] = std::move(content);
    if (dimensionality) request["outputDimensionality"] = *dimensionality;
    if (task_type) request["taskType"] = *task_type;
    return request;
  };
  if (single) return {"embedContent", embedding_request(options.values.front())};
  Json requests = Json::array();
  for (const auto& text : options.values) requests.push_back(embedding_request(text));
  return {"batchEmbedContents", Json{{"requests", std::move(requests)}}};
}

std::vector<std::vector<float>> read_google_embeddings(const Json& answer, bool single) {
  const auto values_of = [](const Json* holder, std::size_t index) {
    const Json* values = holder ? common::json_member(*holder, "values") : nullptr;
    auto vector = values ? common::embedding_floats(*values) : std::nullopt;
    if (!vector) throw common::undecodable_embedding(index);
    return std::move(*vector);
  };
  std::vector<std::vector<float>> vectors;
  if (single) {
    vectors.push_back(values_of(common::json_member(answer, "embedding"), 0));
    return vectors;
  }
  const Json* embeddings = common::json_member(answer, "embeddings");
  if (!embeddings || !embeddings->is_array()) return vectors;
  vectors.reserve(embeddings->size());
  for (std::size_t i = 0; i < embeddings->size(); ++i) vectors.push_back(values_of(&(*embeddings)[i], i));
  return vectors;
}

core::EmbeddingResult google_embedding_result(std::string_view body, transport::HeaderMap headers, bool single) {
  core::EmbeddingResult result;
  Json answer = common::parse_answer_json(body);
  result.embeddings = read_google_embeddings(answer, single);
  result.response = core::MediaResponse{std::move(headers), std::move(answer)};
  return result;
}

core::EmbeddingModelPtr new_google_embedding_model(common::Endpoint endpoint, std::string model_id) {
  common::check_base_url(endpoint.base_url);
  return std::make_shared<const GoogleEmbeddingModel>(std::move(endpoint), std::move(model_id));
}

}  // namespace drelvo::providers::google
