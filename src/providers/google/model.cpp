#include "providers/google/model.hpp"

#include "core/json/json_reader.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/provider_record.hpp"
#include "providers/common/service_call.hpp"
#include "providers/google/convert_request.hpp"
#include "providers/google/stream.hpp"
#include "providers/google/wire.hpp"

namespace drelvo::providers::google {

using core::Json;

namespace {

common::ServiceCall gemini_call(const GoogleSettings& settings, const core::CallOptions& options, std::string url,
                                const Json& body) {
  const auto headers = common::request_headers(common::HeaderKey{"x-goog-api-key", settings.api_key}, {},
                                               settings.headers, &options);
  return common::json_service_call(settings, options, std::move(url), headers, body);
}

}  // namespace

GeminiModel::GeminiModel(GoogleSettings settings, std::string model_id)
    : settings_(std::move(settings)), model_id_(std::move(model_id)) {
  common::check_base_url(settings_.base_url);
  model_url_ = settings_.base_url + "/" + model_resource_path(model_id_, "Google");
}

boost::asio::awaitable<core::GenerateResult> GeminiModel::do_generate(const core::CallOptions& options) const {
  GeminiRequest request = build_gemini_request_body(model_id_, options);
  auto call = gemini_call(settings_, options, model_url_ + ":generateContent", request.body);
  auto response = co_await common::send_json(std::move(call));
  co_return gemini_generate_result(std::move(response), std::move(request.body), std::move(request.warnings),
                                   GeminiHost::GeminiApi);
}

boost::asio::awaitable<core::StreamResult> GeminiModel::do_stream(const core::CallOptions& options) const {
  GeminiRequest request = build_gemini_request_body(model_id_, options);
  auto call = gemini_call(settings_, options, model_url_ + ":streamGenerateContent?alt=sse", request.body);
  co_return co_await open_gemini_stream(std::move(call), std::move(request.body), std::move(request.warnings),
                                        GeminiHost::GeminiApi);
}

core::ProviderRecord GeminiModel::describe() const {
  return common::provider_record("google.generative-ai", model_id_, settings_.base_url, settings_.api_key_source,
                                std::nullopt);
}

std::shared_ptr<core::LanguageModelV4> new_google_language_model(const GoogleSettings& settings, std::string model_id) {
  return std::make_shared<GeminiModel>(settings, std::move(model_id));
}

core::GenerateResult gemini_generate_result(transport::BufferedResponse response, Json request_body,
                                            std::vector<core::Warning> warnings, GeminiHost host) {
  GenerateContentResponse answer;
  try {
    answer = parse_generate_content_response(response.body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  // A blocked prompt has no candidates: an answer with nothing in it, the
  // block reason as its finish.
  std::optional<core::FinishReason> blocked;
  if (answer.candidates.empty() && answer.prompt_feedback) blocked = blocked_prompt_finish(*answer.prompt_feedback);
  if (answer.candidates.empty() && !blocked) throw core::CoreError::invalid_response_data("no candidates in response");
  if (answer.candidates.empty()) answer.candidates.emplace_back();
  Candidate& candidate = answer.candidates.front();

  GeminiCandidateContent content = convert_gemini_candidate_content(candidate);
  core::GenerateResult result;
  result.content = std::move(content.content);
  if (blocked) result.finish_reason = std::move(*blocked);
  else if (candidate.finish_reason) result.finish_reason = map_google_finish_reason(*candidate.finish_reason, content.function_call_seen);
  else result.finish_reason = core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};

  GoogleAnswerMetadata metadata;
  if (answer.usage_metadata) {
    result.usage = convert_google_usage(*answer.usage_metadata);
    if (result.usage.raw) metadata.usage_metadata = *result.usage.raw;
  }
  metadata.prompt_feedback = std::move(answer.prompt_feedback);
  metadata.grounding_metadata = std::move(candidate.grounding_metadata);
  metadata.url_context_metadata = std::move(candidate.url_context_metadata);
  if (candidate.safety_ratings) metadata.safety_ratings = Json(std::move(*candidate.safety_ratings));
  metadata.finish_message = std::move(candidate.finish_message);
  result.provider_metadata = google_provider_metadata(host, std::move(metadata));

  result.warnings = std::move(warnings);
  result.response.id = std::move(answer.response_id);
  // The answer names its model on both hosts, as each chunk of a stream does.
  result.response.model_id = std::move(answer.model_version);
  if (host == GeminiHost::Vertex) {
    if (const std::string_view* date = response.headers.find("date")) result.response.timestamp = *date;
  }
  result.request_body = std::move(request_body);
  result.response_headers = std::move(response.headers);
  return result;
}

}  // namespace drelvo::providers::google
