/*
 * Turns a call's prompt, settings and provider options into an OpenAI-style chat request body,
 * with warnings for settings that are left out. One templated routine emits the members in a fixed
 * order to whichever writer it is given, so the Json form and the direct text come from the same
 * code. Decisions that affect several members are taken first and kept in a ChatSettings, which
 * the later steps read; the content check follows, before anything is written. Options under
 * "groq" win over those under "openai", and body overrides are merged last, on the Json form.
 */
#include <algorithm>
#include <variant>

#include "core/json/json_value_writer.hpp"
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

// Matched against a ProviderTool's id; in the body the tool goes by the type "browser_search"
// instead.
constexpr std::string_view kBrowserSearch = "groq.browser_search";
constexpr std::string_view kDeepSeek = "deepseek";
// Compared as whole ids, so a longer id that starts with one of these does not match. write_tools
// refers to both entries by position, so a third entry needs a change there too, in the test and
// in the warning text.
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

// The call's options for this dialect: those under "groq" (for the groq
// service only), then those under "openai".
class DialectOptions {
 public:
  // Borrows from the caller: groq_ and openai_ point into the options map, so this object must not
  // outlive it. For a provider other than groq, groq_ stays null and a "groq" entry goes unread.
  DialectOptions(const std::optional<core::StringMap<Json>>& options, std::string_view provider_id) {
    if (!options) return;
    if (provider_id == kGroq) groq_ = object_at(*options, kGroq);
    openai_ = object_at(*options, "openai");
  }

  // True as soon as one entry is an object, even an empty one; write_chat_request uses it to skip
  // the pass-through options altogether.
  bool given() const { return groq_ || openai_; }
  const Json* find(std::string_view key) const { return given() ? search(key) : nullptr; }

 private:
  // Precedence is per key, not per object: with groq {"user": "a"} and openai {"user": "b",
  // "store": true}, "user" gives "a" and "store" still gives true. A key present under groq wins
  // whatever the type of its value.
  const Json* search(std::string_view key) const {
    if (const Json* v = member(groq_, key)) return v;
    return member(openai_, key);
  }
  // An entry that is not a JSON object counts as absent, which lets member search the result
  // without checking its type.
  static const Json* object_at(const core::StringMap<Json>& options, std::string_view name) {
    const Json* v = options.find(name);
    return v && v->is_object() ? v : nullptr;
  }
  static const Json* member(const Json* object, std::string_view key) {
    if (!object) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
  }

  const Json* groq_ = nullptr;
  const Json* openai_ = nullptr;
};

// A boolean option's value, or `fallback` when absent or not a boolean.
bool flag_or(const Json* v, bool fallback) { return v && v->is_boolean() ? v->get<bool>() : fallback; }

// The provider option wins over the generic setting. An option that is not a string is turned into
// its JSON text, so 3 becomes "3", because the effort is held as a string. ProviderDefault gives
// nothing, just like a missing setting, and "reasoning_effort" is then left out.
std::optional<std::string> effective_reasoning_effort(const Json* option,
                                                      const std::optional<core::ReasoningEffort>& reasoning) {
  if (option) return option->is_string() ? option->get<std::string>() : core::to_json_text(*option);
  if (!reasoning || *reasoning == core::ReasoningEffort::ProviderDefault) return std::nullopt;
  return std::string(core::display_reasoning_effort(*reasoning));
}

// A true answer means response_format is engaged, and later code dereferences it on that ground:
// write_response_format after its early return, write_chat_request by way of json_instruction.
bool wants_json(const core::CallOptions& options) {
  return options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json;
}

// What the call's options and the provider options decide for the whole
// body: the reasoning effort sent, whether the model reasons, how system
// messages go, whether "top_k" is sent and whether a JSON answer is asked
// for in an instruction; warnings for what is left out.
struct ChatSettings {
  // Empty means that "reasoning_effort" is not written. write_sampling also compares it with
  // "none" to decide what a reasoning model keeps.
  std::optional<std::string> effort;
  // Steers the default system message mode, the key of the token limit and the sampling settings
  // that may be sent.
  bool reasoning = false;
  SystemMessageMode mode = SystemMessageMode::System;
  // Says that the service takes the setting; a value is written only if the call also has one.
  bool top_k = false;
  // DeepSeek takes the JSON-object form only, and only when the prompt says
  // "json": a system message ahead of the prompt asks for it.
  bool json_instruction = false;
};

// The order of steps matters: the effort is resolved before the test that may drop it, and
// reasoning is settled before the mode, whose default depends on it. Warnings are appended to the
// caller's list, ahead of those from the writing steps.
ChatSettings chat_settings(const OpenAIModelCapabilities& caps, const core::CallOptions& options,
                           const DialectOptions& dialect, std::string_view provider_id, const ProviderProfile& profile,
                           std::vector<Warning>& warnings) {
  ChatSettings out;
  const Json* effort_option = dialect.find("reasoningEffort");
  out.effort = effective_reasoning_effort(effort_option, options.reasoning);
  // The option works both ways: true makes the model count as reasoning whatever its capabilities
  // say, false does the opposite. A value that is not a boolean counts as false, not as absent.
  const Json* force = dialect.find("forceReasoning");
  out.reasoning = force ? (force->is_boolean() && force->get<bool>()) : caps.is_reasoning_model;

  out.mode = out.reasoning ? SystemMessageMode::Developer : caps.system_message_mode;
  // A string here overrides the mode picked above, even for a reasoning model. Strings other than
  // "developer" and "remove" mean System, while a value of another type leaves the mode as it was.
  if (const Json* m = dialect.find("systemMessageMode"); m && m->is_string()) {
    const auto& name = m->get_ref<const std::string&>();
    out.mode = name == "developer" ? SystemMessageMode::Developer
               : name == "remove"  ? SystemMessageMode::Remove
                                   : SystemMessageMode::System;
  }
  // The generic setting is left out where OpenAI would refuse it; the
  // service's own option is the caller's to send.
  if (out.effort && !effort_option && !out.reasoning && caps.refuses_reasoning_effort) {
    // Dereferencing options.reasoning holds here: without an effort_option, the effort can only
    // have come from that setting.
    warnings.push_back(common::unsupported_reasoning(*options.reasoning));
    out.effort.reset();
  }
  // Support in the profile is not enough, since is_openai_service can still rule the setting out.
  out.top_k = profile.supports_top_k && !is_openai_service(provider_id);
  if (options.top_k && !out.top_k) warnings.push_back(unsupported("topK"));
  // The profile's support is part of the test so that no instruction is added to the prompt when
  // write_response_format is going to warn and send no format.
  out.json_instruction = provider_id == kDeepSeek && wants_json(options) && profile.supports_response_format;
  return out;
}

// Refuses what the chat messages cannot carry: media go in user messages
// only, as the service's message types say. System messages the caller has
// removed send nothing, so nothing of them is refused.
void refuse_unsent_content(const core::CallOptions& options, std::string_view provider_id, SystemMessageMode mode) {
  using namespace common::part_kinds;
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kToolCall, kToolResult};
  // Differs from kCarriage in its first slot alone: with all bits set, whatever kind of part a
  // system message holds is accepted.
  static constexpr common::PromptCarriage kSystemRemoved{static_cast<common::PartKinds>(~0U), kText | kMedia,
                                                         kText | kToolCall, kToolResult};
  // Two ids get a display name for the refusal; other providers go by their own id.
  const std::string_view service = provider_id == "openai" ? std::string_view("OpenAI")
                                   : provider_id == "azure" ? std::string_view("Azure OpenAI")
                                                            : provider_id;
  common::refuse_unsent_content(options, mode == SystemMessageMode::Remove ? kSystemRemoved : kCarriage, service);
}

// A schema reaches DeepSeek as part of the instruction, where it guides the
// answer but is not enforced.
std::string deepseek_json_instruction(const core::ResponseFormat& format) {
  // The word "json" has to stay in this opening, which is used with and without a schema: it meets
  // the condition noted at json_instruction.
  std::string instruction = "Answer with json only: one JSON value";
  if (!format.schema) {
    instruction += ".";
    return instruction;
  }
  // With the name "city" and the description "a place", the line ends "that matches this JSON
  // schema (city), described as: a place", and the schema's text follows on the next line.
  instruction += " that matches this JSON schema";
  if (format.name) instruction.append(" (").append(*format.name).append(")");
  if (format.description) instruction.append(", described as: ").append(*format.description);
  instruction.append("\n").append(core::to_json_text(common::inline_root_ref(*format.schema)));
  return instruction;
}

// The key of the token limit: the profile's when it names one the services
// know, else the one reasoning models want.
std::string_view token_limit_key(const ProviderProfile& profile, bool reasoning) {
  // The result may view the profile's own string, so it must not be used after the profile is
  // gone. A configured name outside the two below is passed over, and the choice falls to the
  // reasoning flag.
  const auto& key = profile.max_tokens_key;
  if (key && (*key == "max_tokens" || *key == "max_completion_tokens")) return *key;
  return reasoning ? "max_completion_tokens" : "max_tokens";
}

// The call's token limit, then the "maxCompletionTokens" option under its
// own key; where both take "max_completion_tokens", the option's value is
// sent in the limit's place.
template <class W>
void write_token_limits(W& w, const core::CallOptions& options, const Json* max_completion_tokens,
                        const ProviderProfile& profile, bool reasoning) {
  const Json* extra = max_completion_tokens;
  // Both integer forms are tested because the JSON library can hold a non-negative number as
  // signed or unsigned. A negative number, a fraction or a string fails the test and is not sent.
  const bool non_negative_integer = extra && (extra->is_number_unsigned() ||
                                              (extra->is_number_integer() && extra->get<std::int64_t>() >= 0));
  // A profile that names "max_tokens" keeps the option out of the body. A profile that names no
  // key does not, since an empty optional compares unequal to the text.
  const bool extra_sent = non_negative_integer && profile.max_tokens_key != "max_tokens";
  // Values past 32 bits hold at the largest limit rather than wrapping to a small one.
  const std::uint32_t extra_value = extra_sent ? core::saturate_u32(extra->get<std::uint64_t>()) : 0;
  std::string_view limit_key;
  if (options.max_output_tokens) {
    limit_key = token_limit_key(profile, reasoning);
    // Take a limit of 1000, an option of 500 and a profile without a key. A reasoning model gets
    // "max_completion_tokens": 500 and nothing else; another model gets "max_tokens": 1000 here
    // and "max_completion_tokens": 500 from the line at the end.
    const bool replaced = extra_sent && limit_key == "max_completion_tokens";
    w.key(limit_key).u64(replaced ? extra_value : *options.max_output_tokens);
  }
  // limit_key is still empty when the call sets no limit, so the option is then written by itself.
  // The comparison keeps the same key from being written twice.
  if (extra_sent && limit_key != "max_completion_tokens") w.key("max_completion_tokens"_key).u64(extra_value);
}

// The sampling settings the model takes, in body order; warnings for the others.
template <class W>
void write_sampling(W& w, std::vector<Warning>& warnings, std::string_view model_id, const core::CallOptions& options,
                    const OpenAIModelCapabilities& caps, const ChatSettings& chat) {
  // One row per setting: the member pointer lets a single loop read different fields of the
  // options, key is the name in the body and feature the name in warnings. Reordering the rows
  // reorders the body.
  struct Setting {
    std::optional<double> core::CallOptions::*value;
    std::string_view key;
    const char* feature;
    bool kept_without_reasoning;  // kept for effort "none" on models that allow it
  };
  static constexpr Setting kSettings[] = {
      {&core::CallOptions::temperature, "temperature", "temperature", true},
      {&core::CallOptions::top_p, "top_p", "topP", true},
      {&core::CallOptions::frequency_penalty, "frequency_penalty", "frequencyPenalty", false},
      {&core::CallOptions::presence_penalty, "presence_penalty", "presencePenalty", false},
  };
  // At effort "none", on a model whose capabilities allow it, a temperature of 0.2 is kept while a
  // frequency penalty of 0.5 is still dropped with a warning, because its row has the flag off.
  const auto effort_none = [&] { return chat.effort == "none" && caps.supports_non_reasoning_parameters; };
  // A prefix test, so longer ids built on these two names count as well.
  const auto search_preview = [&] {
    return model_id.starts_with("gpt-4o-search-preview") || model_id.starts_with("gpt-4o-mini-search-preview");
  };
  for (const auto& s : kSettings) {
    const auto& value = options.*s.value;
    if (!value) continue;
    if (chat.reasoning && !(s.kept_without_reasoning && effort_none())) {
      warnings.push_back(unsupported(s.feature, std::string(s.feature) + " is not supported for reasoning models"));
      continue;
    }
    // Comparing the member pointer singles out the temperature row; top_p is still sent to these
    // models.
    if (!chat.reasoning && s.value == &core::CallOptions::temperature && search_preview()) {
      warnings.push_back(unsupported(
          "temperature", "temperature is not supported for the search preview models and has been removed."));
      continue;
    }
    w.key(s.key).f64(*value);
  }
}

// The cases are tried in order: format not supported, DeepSeek's instruction, no schema,
// structured outputs turned off, full schema. Each earlier case returns, so "response_format" is
// written at most once.
template <class W>
void write_response_format(W& w, std::vector<Warning>& warnings, const core::CallOptions& options,
                           const ProviderProfile& profile, const ChatSettings& chat, bool groq,
                           const DialectOptions& dialect) {
  if (!wants_json(options)) return;
  const auto& format = *options.response_format;
  if (!profile.supports_response_format) {
    warnings.push_back(unsupported("responseFormat", "response_format is not supported by this provider"));
    return;
  }
  const auto json_object = [&] {
    w.key("response_format"_key).begin_object().member("type"_key, "json_object").end_object();
  };
  // The instruction itself went out with the messages; what remains is the plain form, and a
  // warning only if there was a schema to downgrade.
  if (chat.json_instruction) {
    json_object();
    if (format.schema)
      warnings.push_back(Warning::Compatibility{
          "responseFormat", "DeepSeek takes no JSON schema: the schema was given to the model in an instruction, "
                            "where it guides the answer but is not enforced"});
    return;
  }
  if (!format.schema) return json_object();
  // The option is consulted for groq alone; for other providers a schema goes on to the full form.
  const bool structured = !groq || flag_or(dialect.find("structuredOutputs"), true);
  if (!structured) {
    json_object();
    warnings.push_back(
        unsupported("responseFormat", "JSON response format schema is only supported with structuredOutputs"));
    return;
  }
  const Json schema = common::inline_root_ref(*format.schema);
  // Strictness is asked for unless strictJsonSchema is the boolean false. The decision is made on
  // the inlined schema, the very one written below, so the flag and the schema in the body belong
  // together.
  const bool strict = common::strict_decoding(schema, flag_or(dialect.find("strictJsonSchema"), true),
                                              groq ? "groq" : "openai", warnings);
  w.key("response_format"_key).begin_object().member("type"_key, "json_schema").key("json_schema"_key).begin_object();
  // The name falls back to "response", whereas a missing description is left out.
  w.key("schema"_key).value(schema).member("name"_key, format.name.value_or("response"));
  w.member("description"_key, format.description, core::IfAbsent::Omit).member("strict"_key, strict);
  w.end_object().end_object();
}

template <class W>
void write_service_tier(W& w, std::vector<Warning>& warnings, const Json* tier, bool groq,
                        const OpenAIModelCapabilities& caps) {
  if (!tier) return;
  // For groq the value is copied whatever its type, with no look at the model's capabilities.
  if (groq) {
    w.key("service_tier"_key).value(*tier);
    return;
  }
  if (!tier->is_string()) return;
  const auto& value = tier->get_ref<const std::string&>();
  // Two values depend on the model; another string, such as "auto", is sent as given.
  if (value == "flex" && !caps.supports_flex_processing) {
    warnings.push_back(unsupported("serviceTier", "flex processing is only available for o3, o4-mini, and gpt-5 models"));
  } else if (value == "priority" && !caps.supports_priority_processing) {
    warnings.push_back(unsupported("serviceTier",
                                   "priority processing is only available for supported models (gpt-4, gpt-5, "
                                   "gpt-5-mini, o3, o4-mini) and requires Enterprise access. gpt-5-nano is not "
                                   "supported"));
  } else {
    w.member("service_tier"_key, value);
  }
}

// Function tools, then (for groq) its browser search on the models that have
// it; other provider tools are warned of on groq and left out elsewhere.
template <class W>
void write_tools(W& w, std::vector<Warning>& warnings, std::string_view model_id, const core::CallOptions& options,
                 const ProviderProfile& profile, bool groq) {
  const bool any_tools = options.tools && !options.tools->empty();
  if (!profile.supports_tools) {
    if (any_tools) warnings.push_back(unsupported("tools", "tools are not supported by this provider"));
    return;
  }
  if (!any_tools) return;
  const auto& tools = *options.tools;
  const bool search_model = model_id == kBrowserSearchModels[0] || model_id == kBrowserSearchModels[1];
  const auto browser_search = [&](const core::Tool& tool) {
    const auto* p = std::get_if<core::ProviderTool>(&tool.value);
    return groq && search_model && p && p->id == kBrowserSearch;
  };
  const auto function = [](const core::Tool& tool) { return std::get_if<core::FunctionTool>(&tool.value); };
  // Avoids an empty "tools" array and a "tool_choice" with nothing to choose from: off groq, a
  // list made up of provider tools alone writes neither member.
  if (std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return function(t) || browser_search(t); })) {
    w.key("tools"_key).begin_array();
    // Two passes put the function tools first whatever the caller's order: a list of search, f, g
    // goes out as f, g, search.
    for (const auto& tool : tools)
      if (const auto* f = function(tool)) w.value(common::chat_function_tool(*f, f->input_schema));
    for (const auto& tool : tools)
      if (browser_search(tool)) w.begin_object().member("type"_key, "browser_search").end_object();
    w.end_array();
    w.key("tool_choice"_key).value(common::chat_tool_choice(options.tool_choice));
  }
  if (!groq) return;
  // A browser search on a supported model was written above and fits neither branch below, so it
  // draws no warning.
  for (const auto& tool : tools) {
    const auto* p = std::get_if<core::ProviderTool>(&tool.value);
    if (!p) continue;
    const std::string feature = "provider-defined tool " + p->id;
    if (p->id != kBrowserSearch) {
      warnings.push_back(unsupported(feature));
    } else if (!search_model) {
      warnings.push_back(unsupported(feature, "Browser search is only supported on the following models: " +
                                                  std::string(kBrowserSearchModels[0]) + ", " +
                                                  std::string(kBrowserSearchModels[1]) +
                                                  ". Current model: " + std::string(model_id)));
    }
  }
}

// The whole body, in its key order; returns the warnings.
template <class W>
std::vector<Warning> write_chat_request(W& w, std::string_view model_id, const OpenAIModelCapabilities& caps,
                                        const core::CallOptions& options, bool stream, std::string_view provider_id,
                                        const ProviderProfile& profile) {
  const DialectOptions dialect(options.provider_options, provider_id);
  const bool groq = provider_id == kGroq;
  std::vector<Warning> warnings;
  // Settled first because the check on the next line needs the mode. That check comes before the
  // first write, so content is refused before any output is produced.
  const ChatSettings chat = chat_settings(caps, options, dialect, provider_id, profile, warnings);
  refuse_unsent_content(options, provider_id, chat.mode);

  w.begin_object().member("model"_key, model_id).key("messages"_key).begin_array();
  // Written directly and not through write_openai_messages, so chat.mode does not apply: it goes
  // out with the role "system" even when the caller's own system messages are removed or sent as
  // developer messages.
  if (chat.json_instruction) {
    w.begin_object().member("role"_key, "system");
    w.member("content"_key, deepseek_json_instruction(*options.response_format)).end_object();
  }
  write_openai_messages(w, options.prompt, chat.mode, provider_id, model_id);
  w.end_array();
  if (stream) {
    w.member("stream"_key, true);
    // groq is sent the stream flag without the request for usage.
    if (!groq) w.key("stream_options"_key).begin_object().member("include_usage"_key, true).end_object();
  }
  if (options.top_k && chat.top_k) w.key("top_k"_key).f64(*options.top_k);
  write_token_limits(w, options, dialect.find("maxCompletionTokens"), profile, chat.reasoning);
  write_sampling(w, warnings, model_id, options, caps, chat);
  if (options.stop_sequences) {
    w.key("stop"_key).begin_array();
    for (const auto& stop : *options.stop_sequences) w.string(stop);
    w.end_array();
  }
  if (options.seed) w.key("seed"_key).u64(*options.seed);
  write_response_format(w, warnings, options, profile, chat, groq, dialect);
  if (dialect.given()) {
    // Values are copied without a check of their type. The table's order is the body order, and
    // find settles each key between groq and openai.
    for (const auto& [key, body_key] : kPassThrough)
      if (const Json* v = dialect.find(key)) w.key(body_key).value(*v);
    if (groq)
      if (const Json* v = dialect.find("reasoningFormat")) w.key("reasoning_format"_key).value(*v);
  }
  // Written whether or not the model counts as reasoning; chat_settings has already cleared an
  // effort that must not go.
  if (chat.effort) w.member("reasoning_effort"_key, *chat.effort);
  write_service_tier(w, warnings, dialect.find("serviceTier"), groq, caps);
  write_tools(w, warnings, model_id, options, profile, groq);
  w.end_object();
  return warnings;
}

// Room for a body of text messages, so that the text seldom grows.
std::size_t expected_text_size(std::string_view model_id, const core::CallOptions& options) {
  // A guess, not a limit: a six-character model id and one text part of 100 characters give 128 +
  // 6 + 32 + 100 = 266. Parts other than text count 32 whatever they hold.
  std::size_t size = 128 + model_id.size();
  for (const auto& message : options.prompt)
    for (const auto& part : message.content) {
      size += 32;
      if (const auto* text = std::get_if<core::ContentPart::Text>(&part.value)) size += text->text.size();
    }
  return size;
}

}  // namespace

// Takes the overrides from the options; the next overload lets the caller pass others in their
// place.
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

// Overrides are applied to the finished body, so the warnings describe the request as it was
// before them.
OpenAIChatRequest build_openai_chat_request(std::string_view model_id, const OpenAIModelCapabilities& caps,
                                            const core::CallOptions& options, bool stream,
                                            std::string_view provider_id, const ProviderProfile& profile,
                                            const std::optional<Json>& body_overrides) {
  OpenAIChatRequest request;
  core::JsonValueWriter w;
  request.warnings = write_chat_request(w, model_id, caps, options, stream, provider_id, profile);
  request.body = w.take();
  if (body_overrides) common::merge_json(request.body, *body_overrides);
  return request;
}

// Produces the text without building a Json tree first. Overrides are merged on the Json form in
// the function above, and options.body_overrides is not read here.
OpenAIChatRequestText write_openai_chat_request_text(std::string_view model_id, const OpenAIModelCapabilities& caps,
                                                     const core::CallOptions& options, bool stream,
                                                     std::string_view provider_id, const ProviderProfile& profile) {
  OpenAIChatRequestText request;
  // Reserved before the writer starts to fill this same string.
  request.text.reserve(expected_text_size(model_id, options));
  core::JsonWriter w(request.text);
  request.warnings = write_chat_request(w, model_id, caps, options, stream, provider_id, profile);
  return request;
}

}  // namespace drelvo::providers::openai
