/*
 * Prepares, sends and reads chat completion calls. prepare_openai_chat_call builds the call for
 * both paths: do_generate sends it and passes the buffered body through
 * openai_chat_result_from_body, while do_stream gives it to open_chat_stream. Headers that depend
 * only on the configuration are made once by the constructor and reused unless a call brings its
 * own. The answer is read into a struct whose strings are then moved into the result, so each part
 * can be taken only once. Finish reasons, usage and metadata have their own converters, with the
 * metadata of common answers cached for the whole process.
 */
#include "providers/openai/model.hpp"

#include <array>
#include <variant>

#include "core/json/json_reader.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/refusal.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/response_values.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/convert.hpp"
#include "providers/openai/stream.hpp"
#include "transport/request_building.hpp"

namespace drelvo::providers::openai {

using core::CoreError;
using core::Json;
using core::OutputContent;
using namespace core::json_literals;

namespace {

// The counts are unsigned, so a plain a - b with a = 5 and b = 8 would wrap to 4294967293; this
// gives 0.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// With sends_api_key off, a key that is present in the configuration is still left out.
common::Auth openai_auth(const OpenAICompatConfig& config) {
  if (!config.sends_api_key) return common::NoKey{};
  return common::BearerToken{config.api_key};
}

core::StringMap<std::string> account_headers(const OpenAICompatConfig& config) {
  core::StringMap<std::string> headers;
  if (config.organization) headers.insert_or_assign("OpenAI-Organization", *config.organization);
  if (config.project) headers.insert_or_assign("OpenAI-Project", *config.project);
  return headers;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

core::StringMap<std::string> openai_config_headers(const OpenAICompatConfig& config) {
  // The null stands for no call options, which makes these headers the same for every call; the
  // constructor relies on that when it makes its ready lines.
  return common::request_headers(openai_auth(config), account_headers(config), config.headers, nullptr);
}

core::StringMap<std::string> openai_chat_request_headers(const OpenAICompatConfig& config,
                                                         const core::CallOptions& options) {
  return common::request_headers(openai_auth(config), account_headers(config), config.headers,
                                 &options);
}

namespace {

// A header map that is set but empty counts as none, so such a call still uses the ready lines.
bool own_headers(const core::CallOptions& options) { return options.headers && !options.headers->empty(); }

core::HeaderList chat_header_lines(const OpenAIChatModel& model, const core::CallOptions& options) {
  if (own_headers(options)) return common::json_request_headers(openai_chat_request_headers(model.config(), options));
  return model.config_header_lines();
}

PreparedChatCall prepare_chat_call(const OpenAIChatModel& model, const core::CallOptions& options, bool stream) {
  const auto& config = model.config();
  // A blocking call's result shows the body as sent, so without overrides to
  // merge into it the body is written straight to text, never as a value.
  if (!stream && !config.body_overrides && !options.body_overrides) {
    auto request = write_openai_chat_request_text(model.model_id(), model.capabilities(), options, false,
                                                  config.provider, config.profile);
    // The empty Json marks that no body value exists on this path; chat_answer later fills
    // request_body from the text that was sent.
    return PreparedChatCall{common::json_text_service_call(config, options, model.chat_url(),
                                                           chat_header_lines(model, options), std::move(request.text)),
                            Json(), std::move(request.warnings)};
  }
  // Streams come here even without overrides, because do_stream passes the body on as a value.
  const auto overrides = common::effective_body_overrides(config.body_overrides, options.body_overrides);
  auto request = build_openai_chat_request(model.model_id(), model.capabilities(), options, stream, config.provider,
                                           config.profile, overrides);
  // Braces evaluate their items from left to right, so the text is written from request.body
  // before the body is moved into the next field. Swapping the two fields or using a parenthesised
  // call would lose that order.
  return PreparedChatCall{common::json_text_service_call(config, options, model.chat_url(),
                                                         chat_header_lines(model, options),
                                                         core::to_json_text(request.body)),
                          std::move(request.body), std::move(request.warnings)};
}

}  // namespace

PreparedChatCall prepare_openai_chat_call(const OpenAIChatModel& model, const core::CallOptions& options,
                                          bool stream) {
  // The ready wire headers are attached only if the call has none of its own; otherwise they would
  // go out without the call's headers.
  PreparedChatCall prepared = prepare_chat_call(model, options, stream);
  // The model's own lines go out as made ready once.
  if (!own_headers(options)) prepared.call.request.wire_headers = model.config_wire_headers();
  return prepared;
}

// ---------------------------------------------------------------------------
// Response

core::FinishReason map_openai_finish_reason(std::string_view raw) {
  static constexpr common::FinishReasonName kReasons[] = {
      {"stop", core::UnifiedFinishReason::Stop},
      {"length", core::UnifiedFinishReason::Length},
      {"content_filter", core::UnifiedFinishReason::ContentFilter},
      {"tool_calls", core::UnifiedFinishReason::ToolCalls},
      {"function_call", core::UnifiedFinishReason::ToolCalls},
      // DeepSeek: the answer was cut for want of capacity.
      {"insufficient_system_resource", core::UnifiedFinishReason::Error},
  };
  return common::finish_reason_from_table(raw, kReasons);
}

// With 100 prompt tokens, 30 read from cache and 10 written to it, no_cache is 100 - 30 - 10 = 60;
// with 50 completion tokens and 20 of reasoning, text is 30. Parts larger than their total give 0,
// not a wrapped number.
core::Usage convert_openai_usage(const UsageResponse& usage, core::SharedJson raw) {
  const auto& prompt_details = usage.prompt_tokens_details;
  // A count at the top level of the usage wins over the one in prompt_tokens_details, which is
  // only a fallback.
  std::optional<std::uint32_t> cache_read = usage.cached_tokens;
  if (!cache_read && prompt_details) cache_read = prompt_details->cached_tokens;
  const std::optional<std::uint32_t> cache_write = prompt_details ? prompt_details->cache_write_tokens : std::nullopt;
  const auto& completion_details = usage.completion_tokens_details;
  const std::optional<std::uint32_t> reasoning =
      completion_details ? completion_details->reasoning_tokens : std::nullopt;

  // A count the answer leaves out stays unknown, and so does what is derived
  // from it; a cache write left out is taken as none (few services write one).
  core::Usage out;
  out.input_tokens.total = usage.prompt_tokens;
  out.input_tokens.cache_read = cache_read;
  out.input_tokens.cache_write = cache_write;
  if (usage.prompt_tokens && cache_read)
    out.input_tokens.no_cache = minus(minus(*usage.prompt_tokens, *cache_read), cache_write.value_or(0));
  out.output_tokens.total = usage.completion_tokens;
  out.output_tokens.reasoning = reasoning;
  if (usage.completion_tokens && reasoning) out.output_tokens.text = minus(*usage.completion_tokens, *reasoning);
  out.raw = std::move(raw);
  return out;
}

std::optional<Json> logprobs_content(const std::optional<Json>& logprobs) {
  const Json* content = logprobs ? common::json_member(*logprobs, "content") : nullptr;
  if (!content) return std::nullopt;
  return *content;
}

namespace {

// What the metadata holds, and all the writer reads: the logprobs content,
// then the prediction counts the answer gave.
struct MetadataFields {
  // Borrowed, not owned: it points into the caller's optional, which has to outlive this struct.
  // The defaulted comparison compares the address and not the JSON behind it.
  const Json* logprobs = nullptr;
  std::optional<std::uint32_t> accepted_prediction_tokens;
  std::optional<std::uint32_t> rejected_prediction_tokens;

  bool operator==(const MetadataFields&) const = default;
};

MetadataFields metadata_fields(const std::optional<Json>& logprobs, const UsageResponse* usage) {
  MetadataFields out;
  if (logprobs) out.logprobs = &*logprobs;
  if (usage && usage->completion_tokens_details) {
    out.accepted_prediction_tokens = usage->completion_tokens_details->accepted_prediction_tokens;
    out.rejected_prediction_tokens = usage->completion_tokens_details->rejected_prediction_tokens;
  }
  return out;
}

// {"openai":{...}}.
template <class W>
void write_openai_metadata(W& w, const MetadataFields& fields) {
  // The template serves JsonWriter for text and JsonValueWriter for a Json value, so both forms
  // are given the same members.
  w.begin_object().key("openai"_key).begin_object();
  if (fields.logprobs) w.key("logprobs"_key).value(*fields.logprobs);
  // Unset and zero differ: an unset count is left out, while 0 is written as a member. That is why
  // kCommonFields needs two forms.
  w.member("acceptedPredictionTokens"_key, fields.accepted_prediction_tokens, core::IfAbsent::Omit);
  w.member("rejectedPredictionTokens"_key, fields.rejected_prediction_tokens, core::IfAbsent::Omit);
  w.end_object().end_object();
}

std::string metadata_text(const MetadataFields& fields) {
  std::string text;
  core::JsonWriter w(text);
  write_openai_metadata(w, fields);
  return text;
}

// The fields nearly every answer gives: no logprobs, and no prediction
// counts or both zero. Their metadata is written once and shared by every
// thread without counting.
constexpr MetadataFields kCommonFields[] = {{}, {nullptr, 0u, 0u}};

// The first call from any thread builds every form under the language's guard for local statics;
// later calls only index. The index is not checked and has to be below the size of kCommonFields.
const core::SharedJson& common_metadata(std::size_t index) {
  static const std::array<core::SharedJson, std::size(kCommonFields)> forms = [] {
    std::array<core::SharedJson, std::size(kCommonFields)> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = core::SharedJson::lasting(metadata_text(kCommonFields[i]));
    return out;
  }();
  return forms[index];
}

}  // namespace

Json openai_provider_metadata(const std::optional<Json>& logprobs, const UsageResponse* usage) {
  core::JsonValueWriter w;
  write_openai_metadata(w, metadata_fields(logprobs, usage));
  return w.take();
}

// Any logprobs pointer differs from the null in kCommonFields, so an answer with logprobs gets its
// own text. So does one with a single count set, since the shared forms need both absent or both
// zero.
core::SharedJson openai_answer_metadata(const std::optional<Json>& logprobs, const UsageResponse* usage) {
  const MetadataFields fields = metadata_fields(logprobs, usage);
  for (std::size_t i = 0; i < std::size(kCommonFields); ++i)
    if (fields == kCommonFields[i]) return common_metadata(i);
  return core::SharedJson::from_compact_text(metadata_text(fields));
}

// `index` is the annotation's place in the answer, skipped ones included: if element 0 is of
// another type and element 1 is a citation, the source is named "annotation-1". A missing url or
// title leaves that field unset and keeps the source.
std::optional<OutputContent::Source> url_citation_source(const Json& annotation, std::size_t index) {
  const Json* type = common::json_member(annotation, "type");
  const Json* citation = common::json_member(annotation, "url_citation");
  if (!type || *type != "url_citation" || !citation) return std::nullopt;
  const auto text = [citation](std::string_view key) -> std::optional<std::string> {
    const Json* v = common::json_member(*citation, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  return OutputContent::Source{"annotation-" + std::to_string(index), "url", text("url"), text("title"), std::nullopt};
}

Json tool_input_from_arguments(const std::string& arguments) { return common::tool_input_from_arguments(arguments); }

namespace {

// The answer read in place, or the service's error it holds instead.
ChatCompletionResponse read_chat_answer(std::string_view body, const common::CallCredentials& credentials) {
  try {
    return parse_openai_chat_completion_response(body);
  } catch (const core::JsonReadError& e) {
    // The error check runs only after the normal read has failed, so a good answer skips it. A
    // body that holds no service error either throws the reader's error, turned into a CoreError.
    if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
    throw core::core_error_from_json(e);
  }
}

[[noreturn]] void fail_without_choices(std::string_view body, const common::CallCredentials& credentials) {
  // An error body may parse without complaint and just show no choices, so it is looked for here
  // as well before the general message is used.
  if (auto error = common::error_in_answer(body, credentials)) throw std::move(*error);
  throw CoreError::invalid_response_data("no choices in response");
}

// The items of an answer that is more than text.
void add_other_items(MessageResponse& message, std::vector<OutputContent>& content) {
  // Items follow a fixed order after the text: refusal, reasoning, tool calls, sources. Strings
  // are moved out of `message`, so this may run only once per answer.
  if (message.refusal && !message.refusal->empty())
    content.emplace_back(OutputContent::Text{std::move(*message.refusal), core::refusal_metadata()});
  auto& reasoning = message.reasoning_content ? message.reasoning_content : message.reasoning;
  if (reasoning && !reasoning->empty())
    content.emplace_back(OutputContent::Reasoning{std::move(*reasoning), std::nullopt});
  if (message.tool_calls)
    for (auto& call : *message.tool_calls)
      content.emplace_back(
          common::tool_call_content(std::move(call.id), std::move(call.function.name), call.function.arguments));
  if (message.annotations)
    for (std::size_t i = 0; i < message.annotations->size(); ++i)
      if (auto source = url_citation_source((*message.annotations)[i], i)) content.emplace_back(std::move(*source));
}

}  // namespace

core::GenerateResult openai_chat_result_from_body(std::string_view body, transport::HeaderMap headers,
                                                  Json request_body, std::vector<core::Warning> warnings,
                                                  const common::CallCredentials& credentials) {
  ChatCompletionResponse response = read_chat_answer(body, credentials);
  if (response.choices.empty()) fail_without_choices(body, credentials);
  auto& choice = response.choices.front();
  auto& message = choice.message;

  core::GenerateResult result;
  if (message.content && !message.content->empty())
    result.content.emplace_back(OutputContent::Text{std::move(*message.content), std::nullopt});
  // Services send "annotations": [] with every answer.
  if (message.refusal || message.reasoning || message.reasoning_content || message.tool_calls ||
      (message.annotations && !message.annotations->empty()))
    add_other_items(message, result.content);

  result.finish_reason = choice.finish_reason ? map_openai_finish_reason(*choice.finish_reason)
                                              : core::FinishReason{core::UnifiedFinishReason::Other, std::nullopt};
  // Only `raw` is moved; `record` has to stay intact because the metadata below reads its
  // prediction counts.
  if (response.usage) result.usage = convert_openai_usage(response.usage->record, std::move(response.usage->raw));
  result.warnings = std::move(warnings);
  // The optional made by logprobs_content is a temporary that lives to the end of this statement,
  // long enough for the pointer metadata_fields keeps into it.
  result.provider_metadata =
      openai_answer_metadata(logprobs_content(choice.logprobs), response.usage ? &response.usage->record : nullptr);
  result.response.id = std::move(response.id);
  result.response.timestamp = common::unix_seconds_to_rfc3339(response.created);
  result.response.model_id = std::move(response.model);
  result.request_body = std::move(request_body);
  result.response_headers = std::move(headers);
  return result;
}

// ---------------------------------------------------------------------------
// The model

OpenAIChatModel::OpenAIChatModel(OpenAICompatConfig config, std::string model_id)
    : config_(std::move(config)),
      model_id_(std::move(model_id)),
      capabilities_(openai_model_capabilities(model_id_)),
      config_header_lines_(common::json_request_headers(openai_config_headers(config_))),
      config_wire_headers_(transport::json_wire_headers(config_header_lines_)),
      chat_url_(config_.base_url + "/chat/completions") {}

namespace {

core::GenerateResult chat_answer(transport::BufferedResponse& response, PreparedChatCall& prepared,
                                 std::shared_ptr<const std::string> sent) {
  auto result = openai_chat_result_from_body(response.body, std::move(response.headers), std::move(prepared.body),
                                             std::move(prepared.warnings), response.credentials);
  // The bytes sent stand for the body, which a request written straight to
  // text never had as a value.
  result.request_body = std::move(sent);
  return result;
}

}  // namespace

// Runs as a coroutine on `this` and a reference to `options`, so both have to live until the
// awaitable completes.
boost::asio::awaitable<core::GenerateResult> OpenAIChatModel::do_generate(const core::CallOptions& options) const {
  // Boxed, so that the coroutine frame holds only what lives across the wait.
  const std::unique_ptr<PreparedChatCall> prepared(new PreparedChatCall(prepare_openai_chat_call(*this, options, false)));
  // Has to come before the next line, which moves the call away. The body and warnings of
  // `prepared` are separate fields and stay usable for chat_answer.
  auto sent = common::sent_json_text(prepared->call);
  auto response = co_await common::send_json(std::move(prepared->call));
  co_return chat_answer(response, *prepared, std::move(sent));
}

boost::asio::awaitable<core::StreamResult> OpenAIChatModel::do_stream(const core::CallOptions& options) const {
  auto prepared = prepare_openai_chat_call(*this, options, true);
  co_return co_await open_chat_stream(std::move(prepared.call), std::move(prepared.body), std::move(prepared.warnings),
                                      options, config_.profile.stream_usage_key);
}

core::ProviderRecord OpenAIChatModel::describe() const {
  return openai_compat_provider_record(config_.provider, model_id_, config_);
}

std::shared_ptr<core::LanguageModelV4> openai_chat_model(const OpenAICompatConfig& config, std::string model_id) {
  // Checked before the model exists; the constructor itself does no checking and simply appends
  // "/chat/completions" to the base URL.
  common::check_base_url(config.base_url);
  return std::make_shared<OpenAIChatModel>(config, std::move(model_id));
}

}  // namespace drelvo::providers::openai
