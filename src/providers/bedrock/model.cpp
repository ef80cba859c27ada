/*
 * Sends a call to Bedrock, whole or streamed, and turns a whole answer into a generate result.
 * Both ways build the same request body, let prepare add address and authentication, and differ in
 * the operation name and in how the answer is read: parsed at once, or handed to a stream reader.
 * The request id and the time come from the response headers in both cases. The factory at the end
 * checks the model id, the region and the base URL before a model exists, and the URL builder
 * relies on that.
 */
#include "providers/bedrock/model.hpp"

#include "core/json/json_reader.hpp"
#include "providers/aws/region.hpp"
#include "providers/bedrock/convert.hpp"
#include "providers/bedrock/stream.hpp"
#include "providers/bedrock/wire.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/percent_encode.hpp"
#include "providers/common/service_call.hpp"
#include "core/redaction/url_secrets.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::bedrock {

using core::Json;

namespace {

common::Auth auth_of(const BedrockModelSettings& settings) {
  if (const auto* key = std::get_if<BearerKey>(&settings.auth)) return common::BearerToken{key->key};
  // "bedrock" is the service name that goes into the SigV4 signature; with another name the
  // service would refuse the request. std::get throws if the settings hold neither kind of
  // authentication.
  return common::SigV4{std::get<common::AwsCredentials>(settings.auth), "bedrock"};
}

// Takes the body by value: both callers pass a copy and keep their own to report as the request
// body.
common::ServiceCall prepare(const BedrockModelSettings& settings, const core::CallOptions& options,
                            std::string_view operation, Json body) {
  common::Endpoint endpoint = common::endpoint_at(settings.base_url, kBedrockErrorPaths);
  endpoint.retry = settings.retry;
  endpoint.api_key_source = settings.api_key_source;
  const common::Auth auth = auth_of(settings);
  const auto headers = common::request_headers(auth, {}, std::nullopt, &options);
  auto call = common::json_service_call(endpoint, options, bedrock_request_url(settings, operation), headers, body);
  // A SigV4 signature covers the request itself, body included, so the credentials are set on the
  // finished call. A bearer key leaves `signing` untouched.
  if (const auto* sigv4 = std::get_if<common::SigV4>(&auth)) call.signing = *sigv4;
  return call;
}

// Copies the value, because the view found belongs to the header map, which a caller may move away
// afterwards.
std::optional<std::string> header_of(const core::HeaderMap& headers, std::string_view name) {
  if (const std::string_view* value = headers.find(name)) return std::string(*value);
  return std::nullopt;
}

std::optional<std::string> request_id_of(const core::HeaderMap& headers) {
  // Two spellings of the header are read, and the first one present wins.
  if (auto id = header_of(headers, "x-amzn-requestid")) return id;
  return header_of(headers, "x-amzn-request-id");
}

// The same metadata goes under both provider keys, so whoever reads it back may use either. The
// message conversion looks for "redactedData" in this way when the reasoning returns in a later
// prompt.
Json both_keys(const Json& inner) {
  Json metadata = Json::object();
  metadata["amazonBedrock"] = inner;
  metadata["bedrock"] = inner;
  return metadata;
}

// Accepts null, so that lookups can be chained without a test between them.
const std::string* string_at(const Json* value, std::string_view key) {
  const Json* member = value ? common::json_member(*value, key) : nullptr;
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// Redacted reasoning arrives as "redactedContent" (base64 bytes); the
// "redactedReasoning" {"data"} form is read as well.
std::optional<core::OutputContent::Reasoning> reasoning_item(const Json& reasoning) {
  // Readable reasoning is preferred over a redacted form in the same block. Its signature is kept
  // as metadata, since the next request has to carry it for the reasoning to be sent again.
  if (const Json* text = common::json_member(reasoning, "reasoningText")) {
    core::OutputContent::Reasoning item;
    if (const std::string* t = string_at(text, "text")) item.text = *t;
    if (const std::string* signature = string_at(text, "signature"))
      item.provider_metadata = both_keys(Json{{"signature", *signature}});
    return item;
  }
  const std::string* data = string_at(&reasoning, "redactedContent");
  const Json* redacted = common::json_member(reasoning, "redactedReasoning");
  // Neither form present means an unknown kind of reasoning, which adds no item to the answer.
  if (!data && !redacted) return std::nullopt;
  if (!data) data = string_at(redacted, "data");
  core::OutputContent::Reasoning item;
  item.provider_metadata = both_keys(Json{{"redactedData", data ? *data : std::string()}});
  return item;
}

// A cited answer: its generated texts as text, its citations as sources.
void append_cited(const Json& cited, std::uint64_t& source_counter, std::vector<core::OutputContent>& content) {
  if (const Json* texts = common::json_member(cited, "content"); texts && texts->is_array())
    for (const Json& item : *texts)
      if (const std::string* text = string_at(&item, "text")) content.emplace_back(core::OutputContent::Text{*text, std::nullopt});
  if (const Json* citations = common::json_member(cited, "citations"); citations && citations->is_array())
    for (const Json& citation : *citations) content.emplace_back(bedrock_citation_source(citation, source_counter));
}

// Takes the response as non-const because it moves strings out of the blocks. Only the message
// content is used up: the stop reason and the usage can still be read afterwards.
std::vector<core::OutputContent> content_of(BedrockConverseResponse& response) {
  std::vector<core::OutputContent> content;
  // An answer without a message gives an empty list, not an error.
  if (!response.output || !response.output->message) return content;
  std::uint64_t source_counter = 0;
  for (auto& block : response.output->message->content) {
    // These are separate tests, not a chain, so a block with more than one member set yields an
    // item for each of them.
    if (block.text) content.emplace_back(core::OutputContent::Text{std::move(*block.text), std::nullopt});
    if (block.toolUse) {
      core::OutputContent::ToolCall call;
      call.tool_call_id = std::move(block.toolUse->toolUseId);
      call.tool_name = std::move(block.toolUse->name);
      call.input = std::move(block.toolUse->input);
      content.emplace_back(std::move(call));
    }
    if (block.reasoningContent)
      if (auto item = reasoning_item(*block.reasoningContent)) content.emplace_back(std::move(*item));
    if (block.citationsContent) append_cited(*block.citationsContent, source_counter, content);
  }
  return content;
}

}  // namespace

// The id is encoded as a single path segment, so a "/" inside it, as in an ARN, becomes "%2F" and
// does not split the path. The base URL must not end in a slash, or the path would begin with two.
std::string bedrock_request_url(const BedrockModelSettings& settings, std::string_view operation) {
  return settings.base_url + "/model/" + common::percent_encode_component(settings.model_id) + "/" +
         std::string(operation);
}

core::GenerateResult bedrock_generate_result(std::string_view model_id, std::string_view body,
                                             const core::HeaderMap& headers) {
  BedrockConverseResponse response;
  // Only the parsing stands in the try block; a malformed body reaches the caller as a core error
  // and not as a JSON reader's exception.
  try {
    response = parse_bedrock_converse_response(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  core::GenerateResult result;
  result.content = content_of(response);
  // A missing stop reason becomes Other with no raw value, so the result has a finish reason
  // either way.
  result.finish_reason = response.stopReason ? map_bedrock_finish_reason(*response.stopReason)
                                             : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  result.usage = convert_bedrock_usage(response.usage);
  result.response.id = request_id_of(headers);
  result.response.timestamp = header_of(headers, "date");
  // This is the id that was asked for, not one read from the answer.
  result.response.model_id = std::string(model_id);
  result.response_headers = headers;
  return result;
}

// `options` is held by reference across the suspension, so the caller has to keep it alive until
// the awaitable has finished.
boost::asio::awaitable<core::GenerateResult> BedrockModel::do_generate(const core::CallOptions& options) const {
  ConverseRequest request = build_bedrock_converse_request(settings_.model_id, options);
  auto call = prepare(settings_, options, "converse", request.body);
  auto response = co_await common::send_json(std::move(call));
  auto result = bedrock_generate_result(settings_.model_id, response.body, response.headers);
  result.warnings = std::move(request.warnings);
  // Moving is fine here because the call was given its own copy of the body.
  result.request_body = std::move(request.body);
  co_return result;
}

boost::asio::awaitable<core::StreamResult> BedrockModel::do_stream(const core::CallOptions& options) const {
  ConverseRequest request = build_bedrock_converse_request(settings_.model_id, options);
  auto call = prepare(settings_, options, "converse-stream", request.body);
  auto opened = co_await common::open_byte_stream(std::move(call));
  // The reader's start data must be taken before the headers are moved into the result further
  // down. The request's warnings go with it, so they reach the caller through the stream and not
  // through the result.
  ConverseStreamStart start{settings_.model_id, request_id_of(opened.headers), header_of(opened.headers, "date"),
                            std::move(request.warnings)};
  core::StreamResult result;
  result.request_body = std::move(request.body);
  result.stream = converse_stream_reader(std::move(start), std::move(opened.body));
  result.response_headers = std::move(opened.headers);
  co_return result;
}

core::ProviderRecord BedrockModel::describe() const {
  core::ProviderRecord record;
  record.provider = "amazon-bedrock";
  record.model_id = settings_.model_id;
  // A base URL may carry credentials, so it is redacted before it enters the record. For the same
  // reason the options below name the kind of authentication and not the key.
  record.base_url = core::redact_url(settings_.base_url);
  record.api_key_source = settings_.api_key_source.value_or("explicit");
  Json options = Json::object();
  options["auth_kind"] = std::holds_alternative<BearerKey>(settings_.auth) ? "bearer_token" : "sigv4";
  options["max_retries"] = settings_.retry.max_retries;
  record.provider_options = std::move(options);
  return record;
}

// Throws on a bad id before anything is built, so a model that exists has passed these checks.
std::shared_ptr<core::LanguageModelV4> bedrock_chat_model(const BedrockSettings& settings, std::string model_id) {
  // The id is one path segment; these would leave it.
  if (model_id.empty() || model_id == "." || model_id == "..") {
    // Percent-encoding leaves dots as they are, so ".." would give "/model/../converse", which
    // resolves to "/converse".
    throw core::CoreError::invalid_argument("Bedrock model id " + common::quoted_literal(model_id) +
                                            " is not valid: it is empty, \".\" or \"..\"");
  }
  // Only SigV4 credentials have a region to check; a bearer key skips this step.
  if (const auto* credentials = std::get_if<common::AwsCredentials>(&settings.auth))
    aws::check_aws_region(credentials->region);
  common::check_base_url(settings.base_url);
  return std::make_shared<BedrockModel>(bedrock_model_new(settings, std::move(model_id)));
}

}  // namespace drelvo::providers::bedrock
