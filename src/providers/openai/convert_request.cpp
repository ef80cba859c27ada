#include <cmath>
#include <variant>

#include "core/json/json_writer.hpp"
#include "core/model/saturating.hpp"
#include "providers/common/merge_json.hpp"
#include "providers/common/prompt_carriage.hpp"
#include "providers/common/request_values.hpp"
#include "providers/common/strict_schema.hpp"
#include "providers/common/tool_schema.hpp"
#include "providers/openai/convert.hpp"

namespace drelvo::providers::openai {

using core::Json;
using core::Warning;
using namespace core::json_literals;

namespace {

constexpr std::string_view kBrowserSearch = "groq.browser_search";
constexpr std::string_view kDeepSeek = "deepseek";
constexpr std::string_view kBrowserSearchModels[] = {"openai/gpt-oss-20b", "openai/gpt-oss-120b"};

// Options copied into the body as they are, under their body keys.
constexpr std::pair<std::string_view, std::string_view> kPassThrough[] = {
    {"logitBias", "logit_bias"},
    {"user", "user"},
    {"parallelToolCalls", "parallel_tool_calls"},
    {"textVerbosity", "verbosity"},
    {"store", "store"},
    {"metadata", "metadata"},
    {"prediction", "prediction"},
    {"promptCacheKey", "prompt_cache_key"},
    {"promptCacheRetention", "prompt_cache_retention"},
    {"promptCacheOptions", "prompt_cache_options"},
    {"safetyIdentifier", "safety_identifier"},
    {"logprobs", "logprobs"},
    {"topLogprobs", "top_logprobs"},
};

Warning unsupported(std::string feature, std::optional<std::string> details = std::nullopt) {
  return Warning::Unsupported{std::move(feature), std::move(details)};
}

// A boolean option's value, or `fallback` when absent or not a boolean.
bool flag_or(const std::optional<Json>& v, bool fallback) { return v && v->is_boolean() ? v->get<bool>() : fallback; }

std::optional<std::string> effective_reasoning_effort(const std::optional<Json>& option,
                                                      const std::optional<core::ReasoningEffort>& reasoning) {
  if (option) return option->is_string() ? option->get<std::string>() : core::to_json_text(*option);
  if (!reasoning || *reasoning == core::ReasoningEffort::ProviderDefault) return std::nullopt;
  return std::string(core::display_reasoning_effort(*reasoning));
}

Json json_schema_format(const core::ResponseFormat& format, Json root, bool strict) {
  Json schema = {{"schema", std::move(root)}, {"name", format.name.value_or("response")}};
  if (format.description) schema["description"] = *format.description;
  schema["strict"] = strict;
  return {{"type", "json_schema"}, {"json_schema", std::move(schema)}};
}

// The key of the token limit: the profile's when it names one the services
// know, else the one reasoning models want.
std::string_view token_limit_key(const ProviderProfile& profile, bool reasoning) {
  const auto& key = profile.max_tokens_key;
  if (key && (*key == "max_tokens" || *key == "max_completion_tokens")) return *key;
  return reasoning ? "max_completion_tokens" : "max_tokens";
}

void write_token_limit(Json& body, const core::CallOptions& options, const std::optional<Json>& max_completion_tokens,
                       const ProviderProfile& profile, bool reasoning) {
  const auto& key = profile.max_tokens_key;
  if (options.max_output_tokens) body[std::string(token_limit_key(profile, reasoning))] = *options.max_output_tokens;
  const auto& extra = max_completion_tokens;
  const bool non_negative_integer = extra && (extra->is_number_unsigned() ||
                                              (extra->is_number_integer() && extra->get<std::int64_t>() >= 0));
  // Values past 32 bits hold at the largest limit rather than wrapping to a small one.
  if (non_negative_integer && key != "max_tokens")
    body["max_completion_tokens"] = core::saturate_u32(extra->get<std::uint64_t>());
}

// Calls `write(key, value)` for each sampling setting the model takes, in
// body order, and warns of the others.
template <class Write>
void each_sampling_setting(std::vector<Warning>& warnings, std::string_view model_id, const core::CallOptions& options,
                           const OpenAIModelCapabilities& caps, bool reasoning,
                           const std::optional<std::string>& effort, Write write) {
  struct Setting {
    const std::optional<double>* value;
    const char* key;
    const char* feature;
    bool kept_without_reasoning;  // kept for effort "none" on models that allow it
  };
  const Setting settings[] = {
      {&options.temperature, "temperature", "temperature", true},
      {&options.top_p, "top_p", "topP", true},
      {&options.frequency_penalty, "frequency_penalty", "frequencyPenalty", false},
      {&options.presence_penalty, "presence_penalty", "presencePenalty", false},
  };
  const bool effort_none = effort == "none" && caps.supports_non_reasoning_parameters;
  const bool search_preview =
      model_id.starts_with("gpt-4o-search-preview") || model_id.starts_with("gpt-4o-mini-search-preview");
  for (const auto& s : settings) {
    if (!*s.value) continue;
    if (reasoning && !(effort_none && s.kept_without_reasoning)) {
      warnings.push_back(unsupported(s.feature, std::string(s.feature) + " is not supported for reasoning models"));
      continue;
    }
    if (!reasoning && search_preview && s.value == &options.temperature) {
      warnings.push_back(unsupported(
          "temperature", "temperature is not supported for the search preview models and has been removed."));
      continue;
    }
    write(s.key, **s.value);
  }
}

void write_sampling(Json& body, std::vector<Warning>& warnings, std::string_view model_id,
                    const core::CallOptions& options, const OpenAIModelCapabilities& caps, bool reasoning,
                    const std::optional<std::string>& effort) {
  each_sampling_setting(warnings, model_id, options, caps, reasoning, effort,
                        [&](const char* key, double value) { body[key] = common::finite_or_null(value); });
}

// DeepSeek takes the JSON-object form only, and only when the prompt says
// "json"; a schema reaches the model as an instruction ahead of the prompt.
void ask_deepseek_for_json(Json& body, std::vector<Warning>& warnings, const core::ResponseFormat& format) {
  body["response_format"] = {{"type", "json_object"}};
  std::string instruction = "Answer with json only: one JSON value";
  if (format.schema) {
    instruction += " that matches this JSON schema";
    if (format.name) instruction.append(" (").append(*format.name).append(")");
    if (format.description) instruction.append(", described as: ").append(*format.description);
    instruction.append("\n").append(core::to_json_text(common::inline_root_ref(*format.schema)));
    warnings.push_back(Warning::Compatibility{
        "responseFormat", "DeepSeek takes no JSON schema: the schema was given to the model in an instruction, "
                          "where it guides the answer but is not enforced"});
  } else {
    instruction += ".";
  }
  Json& messages = body["messages"];
  messages.insert(messages.begin(), Json{{"role", "system"}, {"content", std::move(instruction)}});
}

void write_response_format(Json& body, std::vector<Warning>& warnings, const core::CallOptions& options,
                           const ProviderProfile& profile, bool groq,
                           const std::optional<core::StringMap<Json>>& provider_options,
                           std::string_view provider_id) {
  if (!options.response_format || options.response_format->kind != core::ResponseFormat::Kind::Json) return;
  const auto& format = *options.response_format;
  if (!profile.supports_response_format) {
    warnings.push_back(unsupported("responseFormat", "response_format is not supported by this provider"));
    return;
  }
  if (provider_id == kDeepSeek) {
    ask_deepseek_for_json(body, warnings, format);
    return;
  }
  const Json json_object = {{"type", "json_object"}};
  if (!format.schema) {
    body["response_format"] = json_object;
    return;
  }
  const bool structured =
      !groq || flag_or(openai_provider_option(provider_options, provider_id, "structuredOutputs"), true);
  if (structured) {
    Json schema = common::inline_root_ref(*format.schema);
    const bool strict = common::strict_decoding(
        schema, flag_or(openai_provider_option(provider_options, provider_id, "strictJsonSchema"), true),
        groq ? "groq" : "openai", warnings);
    body["response_format"] = json_schema_format(format, std::move(schema), strict);
  } else {
    body["response_format"] = json_object;
    warnings.push_back(
        unsupported("responseFormat", "JSON response format schema is only supported with structuredOutputs"));
  }
}

void write_service_tier(Json& body, std::vector<Warning>& warnings, const std::optional<Json>& tier, bool groq,
                        const OpenAIModelCapabilities& caps) {
  if (!tier) return;
  if (groq) {
    body["service_tier"] = *tier;
    return;
  }
  if (!tier->is_string()) return;
  const auto& value = tier->get_ref<const std::string&>();
  if (value == "flex" && !caps.supports_flex_processing) {
    warnings.push_back(unsupported("serviceTier", "flex processing is only available for o3, o4-mini, and gpt-5 models"));
  } else if (value == "priority" && !caps.supports_priority_processing) {
    warnings.push_back(unsupported("serviceTier",
                                   "priority processing is only available for supported models (gpt-4, gpt-5, "
                                   "gpt-5-mini, o3, o4-mini) and requires Enterprise access. gpt-5-nano is not "
                                   "supported"));
  } else {
    body["service_tier"] = value;
  }
}

void write_tools(Json& body, std::vector<Warning>& warnings, std::string_view model_id,
                 const core::CallOptions& options, const ProviderProfile& profile, bool groq) {
  const bool any_tools = options.tools && !options.tools->empty();
  if (!profile.supports_tools) {
    if (any_tools) warnings.push_back(unsupported("tools", "tools are not supported by this provider"));
    return;
  }
  std::vector<core::FunctionTool> functions;
  if (options.tools)
    for (const auto& tool : *options.tools)
      if (const auto* f = std::get_if<core::FunctionTool>(&tool.value)) functions.push_back(*f);

  if (!groq) {
    auto [tools, choice] = prepare_openai_tools(functions, options.tool_choice);
    if (tools) {
      body["tools"] = std::move(*tools);
      body["tool_choice"] = std::move(*choice);
    }
    return;
  }
  if (!any_tools) return;
  Json list = Json::array();
  for (const auto& f : functions) list.push_back(openai_function_tool_definition(f));
  std::vector<Warning> late;
  for (const auto& tool : *options.tools) {
    const auto* p = std::get_if<core::ProviderTool>(&tool.value);
    if (!p) continue;
    const std::string feature = "provider-defined tool " + p->id;
    if (p->id != kBrowserSearch) {
      late.push_back(unsupported(feature));
    } else if (model_id == kBrowserSearchModels[0] || model_id == kBrowserSearchModels[1]) {
      list.push_back({{"type", "browser_search"}});
    } else {
      late.push_back(unsupported(feature, "Browser search is only supported on the following models: " +
                                              std::string(kBrowserSearchModels[0]) + ", " +
                                              std::string(kBrowserSearchModels[1]) +
                                              ". Current model: " + std::string(model_id)));
    }
  }
  if (!list.empty()) {
    body["tools"] = std::move(list);
    body["tool_choice"] = common::chat_tool_choice(options.tool_choice);
  }
  for (auto& w : late) warnings.push_back(std::move(w));
}

// What the call's options and the provider options decide for the whole
// body: the reasoning effort sent, whether the model reasons, how system
// messages go and whether "top_k" is sent; warnings for what is left out.
struct ChatSettings {
  std::optional<std::string> effort;
  bool reasoning = false;
  SystemMessageMode mode = SystemMessageMode::System;
  bool top_k = false;
};

ChatSettings chat_settings(const OpenAIModelCapabilities& caps, const core::CallOptions& options,
                           std::string_view provider_id, const ProviderProfile& profile,
                           std::vector<Warning>& warnings) {
  const auto option = [&](std::string_view key) {
    return openai_provider_option(options.provider_options, provider_id, key);
  };
  ChatSettings out;
  const auto effort_option = option("reasoningEffort");
  out.effort = effective_reasoning_effort(effort_option, options.reasoning);
  const auto force = option("forceReasoning");
  out.reasoning = force ? (force->is_boolean() && force->get<bool>()) : caps.is_reasoning_model;

  out.mode = out.reasoning ? SystemMessageMode::Developer : caps.system_message_mode;
  if (const auto m = option("systemMessageMode"); m && m->is_string()) {
    const auto& name = m->get_ref<const std::string&>();
    out.mode = name == "developer" ? SystemMessageMode::Developer
               : name == "remove"  ? SystemMessageMode::Remove
                                   : SystemMessageMode::System;
  }
  // The generic setting is left out where OpenAI would refuse it; the
  // service's own option is the caller's to send.
  if (out.effort && !effort_option && !out.reasoning && caps.refuses_reasoning_effort) {
    warnings.push_back(common::unsupported_reasoning(*options.reasoning));
    out.effort.reset();
  }
  out.top_k = profile.supports_top_k && !is_openai_service(provider_id);
  if (options.top_k && !out.top_k) warnings.push_back(unsupported("topK"));
  return out;
}

// Refuses what the chat messages cannot carry. A system message goes with its
// first text only; media go in user messages only, as the service's message
// types say.
void refuse_unsent_content(const core::CallOptions& options, std::string_view provider_id) {
  using namespace common::part_kinds;
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kToolCall, kToolResult, true};
  const std::string_view service = provider_id == "openai" ? std::string_view("OpenAI")
                                   : provider_id == "azure" ? std::string_view("Azure OpenAI")
                                                            : provider_id;
  common::refuse_unsent_content(options, kCarriage, service);
}

// Text parts only, none with provider options: such a message's content is
// its text (a system message's, its first part's).
bool plain_text_message(const core::LanguageModelPromptMessage& message) {
  if (message.role == core::Role::Tool) return false;
  for (const auto& part : message.content) {
    const auto* text = std::get_if<core::ContentPart::Text>(&part.value);
    if (!text || text->provider_options) return false;
  }
  return true;
}

// A request with no tools, response format, body overrides or "openai"
// (or "groq") provider options, whose messages are all plain text.
bool plain_chat_request(const core::CallOptions& options, const std::optional<Json>& body_overrides) {
  if (body_overrides) return false;
  if (options.tools && !options.tools->empty()) return false;
  if (options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json) return false;
  if (options.provider_options && (options.provider_options->find("openai") || options.provider_options->find(kGroq)))
    return false;
  for (const auto& message : options.prompt)
    if (!plain_text_message(message)) return false;
  return true;
}

void write_plain_message(core::JsonWriter& w, const core::LanguageModelPromptMessage& message, SystemMessageMode mode) {
  // The role as JSON text: none needs an escape.
  std::string_view role = "\"user\"";
  if (message.role == core::Role::System) role = mode == SystemMessageMode::Developer ? "\"developer\"" : "\"system\"";
  else if (message.role == core::Role::Assistant) role = "\"assistant\"";
  w.begin_object().key("role"_key).raw(role).key("content"_key);
  if (message.role == core::Role::System) {
    if (message.content.empty()) w.string("");
    else w.string(std::get<core::ContentPart::Text>(message.content.front().value).text);
  } else if (message.content.size() == 1) {
    w.string(std::get<core::ContentPart::Text>(message.content.front().value).text);
  } else {
    std::string joined;
    for (const auto& part : message.content) joined += std::get<core::ContentPart::Text>(part.value).text;
    w.string(joined);
  }
  w.end_object();
}

// The members after "messages", when the call sets any.
[[gnu::noinline]] void write_plain_settings(core::JsonWriter& w, std::vector<Warning>& warnings,
                                            std::string_view model_id, const OpenAIModelCapabilities& caps,
                                            const core::CallOptions& options, const ProviderProfile& profile,
                                            const ChatSettings& chat) {
  if (options.top_k && chat.top_k) w.key("top_k"_key).f64(*options.top_k);
  if (options.max_output_tokens) w.key(token_limit_key(profile, chat.reasoning)).u64(*options.max_output_tokens);
  each_sampling_setting(warnings, model_id, options, caps, chat.reasoning, chat.effort,
                        [&](const char* key, double value) { w.key(key).f64(value); });
  if (options.stop_sequences) {
    w.key("stop"_key).begin_array();
    for (const auto& stop : *options.stop_sequences) w.string(stop);
    w.end_array();
  }
  if (options.seed) w.key("seed"_key).u64(*options.seed);
  if (chat.effort) w.member("reasoning_effort"_key, *chat.effort);
}

}  // namespace

std::optional<Json> openai_provider_option(const std::optional<core::StringMap<Json>>& provider_options, std::string_view provider_id,
                                           std::string_view key) {
  const auto lookup = [&](std::string_view provider) -> std::optional<Json> {
    const Json* options = provider_options ? provider_options->find(provider) : nullptr;
    if (!options || !options->is_object()) return std::nullopt;
    const auto it = options->find(key);
    if (it == options->end()) return std::nullopt;
    return *it;
  };
  if (provider_id == kGroq)
    if (auto v = lookup(kGroq)) return v;
  return lookup("openai");
}

Json openai_function_tool_definition(const core::FunctionTool& tool) {
  Json function = {{"name", tool.name}, {"parameters", common::inline_root_ref(tool.input_schema)}};
  if (tool.description) function["description"] = *tool.description;
  if (tool.strict) function["strict"] = *tool.strict;
  return {{"type", "function"}, {"function", std::move(function)}};
}

std::pair<std::optional<Json>, std::optional<Json>> prepare_openai_tools(std::span<const core::FunctionTool> tools,
                                                                         const core::ToolChoice& choice) {
  if (tools.empty()) return {};
  Json list = Json::array();
  for (const auto& tool : tools) list.push_back(openai_function_tool_definition(tool));
  return {std::move(list), common::chat_tool_choice(choice)};
}

OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile) {
  return build_openai_chat_request(model_id, options, stream, provider_id, profile, options.body_overrides);
}

OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile,
                                            const std::optional<Json>& body_overrides) {
  return build_openai_chat_request(model_id, openai_model_capabilities(model_id), options, stream, provider_id, profile,
                                   body_overrides);
}

OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const OpenAIModelCapabilities& caps,
                                            const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile,
                                            const std::optional<Json>& body_overrides) {
  const auto& provider_options = options.provider_options;
  const auto option = [&](std::string_view key) { return openai_provider_option(provider_options, provider_id, key); };
  const bool groq = provider_id == kGroq;
  refuse_unsent_content(options, provider_id);

  OpenAIChatRequest request;
  auto& warnings = request.warnings;
  auto [effort, reasoning, mode, top_k] = chat_settings(caps, options, provider_id, profile, warnings);

  Json messages = Json::array();
  for (auto& m : convert_openai_messages(options.prompt, mode, provider_id, model_id)) messages.push_back(std::move(m));

  Json& body = request.body;
  body = Json::object();
  body["model"] = model_id;
  body["messages"] = std::move(messages);
  if (stream) {
    body["stream"] = true;
    if (!groq) body["stream_options"] = {{"include_usage", true}};
  }
  if (options.top_k && top_k) body["top_k"] = common::finite_or_null(*options.top_k);
  write_token_limit(body, options, option("maxCompletionTokens"), profile, reasoning);
  write_sampling(body, warnings, model_id, options, caps, reasoning, effort);
  if (options.stop_sequences) body["stop"] = *options.stop_sequences;
  if (options.seed) body["seed"] = *options.seed;
  write_response_format(body, warnings, options, profile, groq, provider_options, provider_id);
  for (const auto& [key, body_key] : kPassThrough)
    if (auto v = option(key)) body[body_key] = std::move(*v);
  if (groq)
    if (auto v = option("reasoningFormat")) body["reasoning_format"] = std::move(*v);
  if (effort) body["reasoning_effort"] = *effort;
  write_service_tier(body, warnings, option("serviceTier"), groq, caps);
  write_tools(body, warnings, model_id, options, profile, groq);
  if (body_overrides) common::merge_json(body, *body_overrides);
  return request;
}

std::optional<OpenAIChatText> write_plain_openai_chat_request(std::string_view model_id,
                                                              const OpenAIModelCapabilities& caps,
                                                              const core::CallOptions& options,
                                                              std::string_view provider_id,
                                                              const ProviderProfile& profile,
                                                              const std::optional<Json>& body_overrides) {
  if (!plain_chat_request(options, body_overrides)) return std::nullopt;
  refuse_unsent_content(options, provider_id);
  OpenAIChatText request;
  auto& warnings = request.warnings;
  const ChatSettings chat = chat_settings(caps, options, provider_id, profile, warnings);

  std::size_t size = 128 + model_id.size();
  for (const auto& message : options.prompt)
    for (const auto& part : message.content) size += std::get<core::ContentPart::Text>(part.value).text.size() + 32;
  request.text.reserve(size);
  core::JsonWriter w(request.text);
  w.begin_object().member("model"_key, model_id);
  w.key("messages"_key).begin_array();
  for (const auto& message : options.prompt)
    if (message.role != core::Role::System || chat.mode != SystemMessageMode::Remove)
      write_plain_message(w, message, chat.mode);
  w.end_array();
  const bool settings = (options.top_k && chat.top_k) || options.max_output_tokens || options.temperature ||
                        options.top_p || options.frequency_penalty || options.presence_penalty ||
                        options.stop_sequences || options.seed || chat.effort;
  if (settings) write_plain_settings(w, warnings, model_id, caps, options, profile, chat);
  w.end_object();
  return request;
}

}  // namespace drelvo::providers::openai
