#include "providers/vertex/model.hpp"

#include "providers/common/base_url.hpp"
#include "providers/common/provider_record.hpp"
#include "providers/common/service_call.hpp"
#include "providers/google/convert_request.hpp"
#include "providers/google/model.hpp"
#include "providers/google/stream.hpp"

namespace drelvo::providers::vertex {

using core::Json;
using google::GeminiHost;

namespace {

constexpr std::string_view kTunedPrefix = "endpoints/";
constexpr std::string_view kPublisherSuffix = "/publishers/google";

// The base URL less its trailing "/publishers/google": the location's root.
std::string_view location_root(std::string_view base_url) {
  if (base_url.ends_with(kPublisherSuffix)) base_url.remove_suffix(kPublisherSuffix.size());
  return base_url;
}

// The location's root less its trailing "/projects/{p}/locations/{l}": the
// API version's root, under which a full resource name goes.
std::string_view version_root(std::string_view base_url) {
  std::string_view root = location_root(base_url);
  const auto locations = root.rfind("/locations/");
  if (locations == std::string_view::npos || root.find('/', locations + 11) != std::string_view::npos) return root;
  const auto projects = root.rfind("/projects/", locations);
  if (projects == std::string_view::npos || root.substr(projects + 10, locations - projects - 10).find('/') !=
                                                std::string_view::npos)
    return root;
  return root.substr(0, projects);
}

common::ServiceCall vertex_call(const VertexSettings& settings, const core::CallOptions& options, std::string url,
                                const Json& body) {
  common::Endpoint endpoint = common::endpoint_at(settings.base_url, google::kGoogleErrorPaths);
  endpoint.retry = settings.retry;
  const common::Auth auth = settings.auth.kind == VertexAuth::Kind::ApiKey
                                ? common::Auth(common::HeaderKey{"x-goog-api-key", settings.auth.credential})
                                : common::Auth(common::BearerToken{settings.auth.credential});
  const auto headers = common::request_headers(auth, {}, std::nullopt, &options);
  return common::json_service_call(endpoint, options, std::move(url), headers, body);
}

}  // namespace

std::string vertex_model_url(std::string_view base_url, std::string_view model_id) {
  // As the service resolves names: a full "projects/..." name under the API
  // version, a "publishers/..." or "endpoints/..." name under the project's
  // location, anything else under the Google publisher.
  if (model_id.starts_with("projects/")) base_url = version_root(base_url);
  else if (model_id.starts_with(kTunedPrefix) || model_id.starts_with("publishers/")) base_url = location_root(base_url);
  return std::string(base_url) + "/" + vertex_model_path(model_id);
}

VertexModel::VertexModel(VertexSettings settings, std::string model_id)
    : settings_(std::move(settings)), model_id_(std::move(model_id)) {
  if (model_id_.starts_with(kTunedPrefix) && settings_.auth.kind == VertexAuth::Kind::ApiKey) {
    throw core::CoreError::invalid_argument(
        "Google Vertex tuned models do not support Express Mode API keys. Use standard Google Cloud credentials "
        "instead.");
  }
  common::check_base_url(settings_.base_url);
  model_url_ = vertex_model_url(settings_.base_url, model_id_);
}

boost::asio::awaitable<core::GenerateResult> VertexModel::do_generate(const core::CallOptions& options) const {
  google::GeminiRequest request = google::build_gemini_request_body(model_id_, options);
  auto call = vertex_call(settings_, options, model_url_ + ":generateContent", request.body);
  auto response = co_await common::send_json(std::move(call));
  co_return google::gemini_generate_result(std::move(response), std::move(request.body), std::move(request.warnings),
                                           GeminiHost::Vertex);
}

boost::asio::awaitable<core::StreamResult> VertexModel::do_stream(const core::CallOptions& options) const {
  google::GeminiRequest request = google::build_gemini_request_body(model_id_, options);
  auto call = vertex_call(settings_, options, model_url_ + ":streamGenerateContent?alt=sse", request.body);
  co_return co_await google::open_gemini_stream(std::move(call), std::move(request.body), std::move(request.warnings),
                                                GeminiHost::Vertex);
}

core::ProviderRecord VertexModel::describe() const {
  Json options = Json::object();
  options["auth_kind"] = settings_.auth.kind == VertexAuth::Kind::ApiKey ? "api_key" : "bearer_token";
  return common::provider_record("google.vertex", model_id_, settings_.base_url, settings_.api_key_source,
                                        std::move(options));
}

std::shared_ptr<core::LanguageModelV4> new_vertex_model(const VertexSettings& settings, std::string model_id) {
  return std::make_shared<VertexModel>(settings, std::move(model_id));
}

}  // namespace drelvo::providers::vertex
