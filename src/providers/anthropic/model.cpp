/*
 * Turns one call's options into a Messages request, sends it, and maps the answer back into the
 * core result types, for the direct service and the AWS-hosted one. Each model method first runs
 * prepare(), which builds the body, the headers and everything the result will report, and only
 * then awaits the network through generate() or stream(). The two models share that path and
 * differ in what they pass to it: URL, headers callback, endpoint and optional signing. Tool names
 * are mapped once per call and travel with the prepared call, so the answer can be read with the
 * caller's own names.
 */
#include "providers/anthropic/model.hpp"

#include "core/json/json_reader.hpp"
#include "core/model/header_map.hpp"
#include "providers/anthropic/convert_request.hpp"
#include "providers/anthropic/convert_response.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/provider_record.hpp"
#include "providers/common/service_call.hpp"

namespace drelvo::providers::anthropic {

using core::Json;

namespace {

// A request ready to send, with what the result reports of it: the body
// with the MCP tokens masked, the warnings and the tool names of the call.
struct PreparedCall {
  common::ServiceCall call;
  Json shown_body;
  std::vector<core::Warning> warnings;
  // Needed only once the answer arrives, to turn wire tool names back into the caller's.
  ProviderToolNames names;
};

// A call without tools gets empty maps, with which the lookups hand every name back unchanged.
ProviderToolNames tool_names_of(const core::CallOptions& options) {
  if (!options.tools) return {};
  return provider_tool_name_map(*options.tools);
}

// Headers come through a callback because they may depend on the betas, which are known only after
// the body has been built. The callback is used before this function returns, so the callers'
// lambdas may capture their locals by reference.
PreparedCall prepare(const common::Endpoint& endpoint, std::string_view model_id, const core::CallOptions& options,
                     bool stream, std::string url,
                     const std::function<core::StringMap<std::string>(const BetaSet&)>& headers_for,
                     std::optional<common::SigV4> signing = std::nullopt) {
  auto request = build_anthropic_request(model_id, options, stream);
  PreparedCall prepared;
  // The body is passed without a move because the masked version below is still derived from it.
  prepared.call = common::json_service_call(endpoint, options, std::move(url), headers_for(request.betas), request.body);
  prepared.call.signing = std::move(signing);
  // Results carry this masked body; the unmasked one goes only into the service call.
  prepared.shown_body = redact_anthropic_request_body(request.body);
  prepared.warnings = std::move(request.warnings);
  prepared.names = tool_names_of(options);
  return prepared;
}

// Takes the prepared call by value so that its warnings and shown body can be moved into the
// result. The call member may already be moved from by then, and nothing here reads it.
core::GenerateResult result_from_body(std::string_view body, PreparedCall prepared) {
  AnthropicResponse response;
  try {
    response = parse_anthropic_response(body);
  } catch (const core::JsonReadError& e) {
    // Only JSON read errors are translated into the core error type; other exceptions pass through
    // as they are.
    throw core::core_error_from_json(e);
  }
  core::GenerateResult result;
  result.content = convert_anthropic_content_blocks(response.content, prepared.names);
  // An answer without a stop reason still gets a finish reason: Other, with no raw value beside
  // it.
  result.finish_reason = response.stop_reason
                             ? map_anthropic_finish_reason(*response.stop_reason)
                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_anthropic_usage(response.usage);
  result.warnings = std::move(prepared.warnings);
  result.response.id = std::move(response.id);
  result.response.model_id = std::move(response.model);
  result.request_body = std::move(prepared.shown_body);
  return result;
}

// The by-value parameter lives in the coroutine frame, so the names, warnings and masked body
// survive the wait for the response. Only the call member is moved out before the suspension.
boost::asio::awaitable<core::GenerateResult> generate(PreparedCall prepared) {
  auto response = co_await common::send_json(std::move(prepared.call));
  co_return result_from_body(response.body, std::move(prepared));
}

// Hands over all four members at once: the stream reader produces the result itself, so
// result_from_body() plays no part in streaming.
boost::asio::awaitable<core::StreamResult> stream(PreparedCall prepared) {
  co_return co_await open_anthropic_stream(std::move(prepared.call), std::move(prepared.shown_body),
                                           std::move(prepared.warnings), std::move(prepared.names));
}

// BetaSet is sorted and unique, so the same betas give the same header text whatever order they
// were added in. For example, "structured-outputs-2025-11-13" added before
// "advanced-tool-use-2025-11-20" yields
// "advanced-tool-use-2025-11-20,structured-outputs-2025-11-13".
std::string join_betas(const BetaSet& betas) {
  std::string joined;
  for (const auto& beta : betas) {
    if (!joined.empty()) joined += ',';
    joined += beta;
  }
  return joined;
}

// The call's options with the settings' body overrides under the call's own.
core::CallOptions with_effective_overrides(const AnthropicSettings& settings, const core::CallOptions& options) {
  // Works on a copy, as the caller's options are const and must stay as given.
  core::CallOptions effective = options;
  effective.body_overrides = common::effective_body_overrides(settings.body_overrides, options.body_overrides);
  return effective;
}

// ---------------------------------------------------------------------------
// AWS-hosted

common::Auth aws_auth(const AnthropicAwsSettings& settings) {
  // A string in the auth variant means an API key; otherwise the variant must hold AWS
  // credentials, since std::get throws std::bad_variant_access for anything else.
  if (const auto* key = std::get_if<std::string>(&settings.auth)) return common::HeaderKey{"x-api-key", *key};
  return common::SigV4{std::get<common::AwsCredentials>(settings.auth), std::string(kAnthropicAwsSigningName)};
}

// Derived from aws_auth() so that signing and headers cannot disagree on the auth kind. With an
// API key there is nothing to sign with, and the empty result leaves the call unsigned.
std::optional<common::SigV4> aws_signing(const AnthropicAwsSettings& settings) {
  auto auth = aws_auth(settings);
  if (auto* sigv4 = std::get_if<common::SigV4>(&auth)) return std::move(*sigv4);
  return std::nullopt;
}

common::Endpoint aws_endpoint(const AnthropicAwsSettings& settings) {
  common::Endpoint endpoint = common::endpoint_at(settings.base_url);
  // With AWS credentials the endpoint's key stays as endpoint_at() left it, while the key source
  // is copied in both cases.
  if (const auto* key = std::get_if<std::string>(&settings.auth)) endpoint.api_key = *key;
  endpoint.api_key_source = settings.api_key_source;
  endpoint.retry = settings.retry;
  return endpoint;
}

// No beta names go to the AWS-hosted service.
core::StringMap<std::string> aws_request_headers(const AnthropicAwsSettings& settings,
                                                 const core::CallOptions& options) {
  core::StringMap<std::string> service;
  service.insert_or_assign("anthropic-version", settings.api_version);
  if (settings.workspace_id) service.insert_or_assign("anthropic-workspace-id", *settings.workspace_id);
  // The empty third argument stands where the direct service passes its configured headers.
  return common::request_headers(aws_auth(settings), service, std::nullopt, &options);
}

}  // namespace

core::StringMap<std::string> anthropic_request_headers(const AnthropicSettings& settings,
                                                       const core::CallOptions& options, const BetaSet& betas) {
  // The auth token wins: when it is set, the API key is not used for the headers, even if both are
  // configured.
  common::Auth auth = settings.auth_token ? common::Auth(common::BearerToken{*settings.auth_token})
                                          : common::Auth(common::HeaderKey{"x-api-key", settings.api_key});
  core::StringMap<std::string> service;
  service.insert_or_assign("anthropic-version", settings.api_version);
  auto headers = common::request_headers(auth, service, settings.headers, &options);
  // Set after the other headers have been merged, and left out entirely when no feature asked for
  // a beta, so no empty header is sent.
  if (!betas.empty()) core::put_header(headers, "anthropic-beta", join_betas(betas));
  return headers;
}

boost::asio::awaitable<core::GenerateResult> AnthropicModel::do_generate(const core::CallOptions& options) const {
  // Both the body and the headers callback use this merged copy, which lives in the coroutine
  // frame. The options argument itself is a reference, and an awaitable starts only when awaited,
  // so the caller must keep it alive until then.
  const core::CallOptions effective = with_effective_overrides(settings_, options);
  auto prepared = prepare(settings_, model_id_, effective, false, settings_.base_url + "/v1/messages",
                          [&](const BetaSet& betas) { return anthropic_request_headers(settings_, effective, betas); });
  co_return co_await generate(std::move(prepared));
}

boost::asio::awaitable<core::StreamResult> AnthropicModel::do_stream(const core::CallOptions& options) const {
  const core::CallOptions effective = with_effective_overrides(settings_, options);
  // The true flag shapes the request body for streaming and has to be paired with stream();
  // do_generate pairs false with generate().
  auto prepared = prepare(settings_, model_id_, effective, true, settings_.base_url + "/v1/messages",
                          [&](const BetaSet& betas) { return anthropic_request_headers(settings_, effective, betas); });
  co_return co_await stream(std::move(prepared));
}

core::ProviderRecord AnthropicModel::describe() const {
  // Stays JSON null when no headers are configured, while a configured but empty map is reported
  // as {}.
  Json headers;
  if (settings_.headers) {
    headers = Json::object();
    for (const auto& [name, value] : *settings_.headers) headers[name] = value;
  }
  Json options = Json::object();
  options["headers"] = std::move(headers);
  options["api_version"] = settings_.api_version;
  options["max_retries"] = settings_.retry.max_retries;
  // Overrides can hold the same members as a request body, so they pass through the same masking
  // as the body shown in results.
  options["body_overrides"] = settings_.body_overrides ? redact_anthropic_request_body(*settings_.body_overrides) : Json();

  return common::provider_record(settings_.provider, model_id_, settings_.base_url, settings_.api_key_source,
                                 std::move(options));
}

std::shared_ptr<core::LanguageModelV4> anthropic_messages_model(const AnthropicSettings& settings,
                                                                std::string model_id) {
  // The constructor does no checking, so a model built without this function has an unchecked base
  // URL.
  common::check_base_url(settings.base_url);
  return std::make_shared<AnthropicModel>(settings, std::move(model_id));
}

boost::asio::awaitable<core::GenerateResult> AnthropicAwsModel::do_generate(const core::CallOptions& options) const {
  // The path has no "/v1" here, unlike the direct service, so any version segment must already be
  // part of the base URL. The options are used as given, with no overrides from the settings
  // merged in.
  auto prepared = prepare(aws_endpoint(settings_), model_id_, options, false, settings_.base_url + "/messages",
                          [&](const BetaSet&) { return aws_request_headers(settings_, options); },
                          aws_signing(settings_));
  co_return co_await generate(std::move(prepared));
}

boost::asio::awaitable<core::StreamResult> AnthropicAwsModel::do_stream(const core::CallOptions& options) const {
  // Signing is handed over separately from the headers because it is stored on the service call,
  // not sent as a fixed header value.
  auto prepared = prepare(aws_endpoint(settings_), model_id_, options, true, settings_.base_url + "/messages",
                          [&](const BetaSet&) { return aws_request_headers(settings_, options); },
                          aws_signing(settings_));
  co_return co_await stream(std::move(prepared));
}

core::ProviderRecord AnthropicAwsModel::describe() const {
  Json options = Json::object();
  // Reports which kind of auth is configured, never the key or the credentials.
  options["auth_kind"] = std::holds_alternative<std::string>(settings_.auth) ? "api_key" : "sigv4";
  options["api_version"] = settings_.api_version;
  options["workspace_id"] = settings_.workspace_id ? Json(*settings_.workspace_id) : Json();

  return common::provider_record("anthropic-aws", model_id_, settings_.base_url, settings_.api_key_source,
                                 std::move(options));
}

std::shared_ptr<core::LanguageModelV4> new_anthropic_aws_model(const AnthropicAwsSettings& settings,
                                                               std::string model_id) {
  // Runs before construction, so a rejected URL leaves no model behind.
  common::check_base_url(settings.base_url);
  return std::make_shared<AnthropicAwsModel>(settings, std::move(model_id));
}

}  // namespace drelvo::providers::anthropic
