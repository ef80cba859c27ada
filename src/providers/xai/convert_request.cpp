/*
 * Assembles the JSON body of a chat request and gathers the warnings that go with it. The build
 * converts messages and tools first, settles the reasoning effort, and only then writes the body,
 * adding optional keys just when their setting is present. Options under "xai" are fetched one at
 * a time as copies, and their camelCase names are mapped to the body's snake_case ones through
 * small key tables. Warnings share one list, in the order settings, messages, tools, reasoning,
 * response format.
 */
#include <algorithm>
#include <variant>

#include "core/json/json_writer.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_carriage.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/common/request_values.hpp"
#include "providers/common/strict_schema.hpp"
#include "providers/common/tool_schema.hpp"
#include "providers/xai/convert.hpp"

namespace drelvo::providers::xai {

using core::Json;
using core::ReasoningEffort;
using core::Warning;

namespace {

Warning unsupported(std::string feature, std::optional<std::string> details = std::nullopt) {
  return Warning::Unsupported{std::move(feature), std::move(details)};
}

// The body name comes first and the option name second. Both have the same type, so a swapped pair
// would compile and silently copy nothing or the wrong key.
struct KeyPair {
  std::string_view body;
  std::string_view option;
};

// Copies each option key that `from` holds under its body name.
void copy_members(Json& to, const Json& from, std::span<const KeyPair> keys) {
  // Values are copied whatever their JSON type, and a key that the source lacks is not written at
  // all.
  for (const auto& [body, option] : keys)
    if (const Json* v = common::json_member(from, option)) to[std::string(body)] = *v;
}

// Only the listed keys pass, so {"mode": "auto", "maxSearchResults": 5, "other": 1} becomes
// {"mode": "auto", "max_search_results": 5}. A "sources" value that is not an array is left out.
Json search_parameters(const Json& option) {
  static constexpr KeyPair kKeys[] = {{"mode", "mode"},
                                      {"return_citations", "returnCitations"},
                                      {"from_date", "fromDate"},
                                      {"to_date", "toDate"},
                                      {"max_search_results", "maxSearchResults"}};
  Json out = Json::object();
  copy_members(out, option, kKeys);
  const Json* sources = common::json_member(option, "sources");
  if (sources && sources->is_array()) {
    Json list = Json::array();
    for (const auto& element : *sources) list.push_back(convert_xai_search_source(element));
    out["sources"] = std::move(list);
  }
  return out;
}

// Folds the levels into four names: Minimal is sent as "low", and anything not listed as "high".
// ProviderDefault would also end up as "high", so the caller must filter it out first, as
// build_xai_request_body does.
std::string_view effort_name(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::None: return "none";
    case ReasoningEffort::Minimal:
    case ReasoningEffort::Low: return "low";
    case ReasoningEffort::Medium: return "medium";
    default: return "high";
  }
}

// Strict only for a schema that meets the strict rules, and unless the
// caller's "strictJsonSchema" is false.
Json response_format(const core::ResponseFormat& format, const std::optional<Json>& strict_option,
                     std::vector<Warning>& warnings) {
  if (!format.schema) return Json{{"type", "json_object"}};
  // The root reference is resolved before the strictness check, so that the schema being judged is
  // the same one that is sent.
  Json schema = common::inline_root_ref(*format.schema);
  // Only the JSON value false turns strictness off; a missing option or the string "false" leaves
  // it wanted. The result has to be computed here, before the schema is moved into the body below.
  const bool strict = common::strict_decoding(schema, !(strict_option && *strict_option == false), "xai", warnings);
  return Json{{"type", "json_schema"},
              {"json_schema",
               {{"schema", std::move(schema)}, {"name", format.name.value_or("response")}, {"strict", strict}}}};
}

}  // namespace

// Gives nothing when the options are absent, when "xai" is missing or not an object, or when the
// key is missing, so callers need a single test.
std::optional<Json> get_xai_provider_option(const std::optional<core::StringMap<Json>>& provider_options,
                                            std::string_view key) {
  if (!provider_options) return std::nullopt;
  const Json* xai = provider_options->find("xai");
  if (!xai || !xai->is_object()) return std::nullopt;
  const Json* v = common::json_member(*xai, key);
  return v ? std::optional<Json>(*v) : std::nullopt;
}

bool xai_supports_reasoning_effort(std::string_view id) {
  constexpr std::string_view kBase = "grok-4.20";
  if (!id.starts_with(kBase)) return true;
  id.remove_prefix(kBase.size());
  // Skips an optional dash and four digits after the base name. For "grok-4.20-1234-reasoning" the
  // rest is "-1234-reasoning", and from position 5 on it reads "-reasoning", so the answer is
  // false. The size test comes first because the iterators and substr(5) need five characters.
  // Without the digits, the last line compares the whole rest; plain "grok-4.20" leaves an empty
  // rest and gives true.
  if (id.size() >= 5 && id[0] == '-' && std::all_of(id.begin() + 1, id.begin() + 5, [](char c) {
        return c >= '0' && c <= '9';
      }))
    if (id.substr(5) == "-reasoning" || id.substr(5) == "-non-reasoning") return false;
  return !(id == "-reasoning" || id == "-non-reasoning");
}

Json strip_additional_properties_false(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(strip_additional_properties_false(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    // Only the literal false is dropped. A value of true is kept, and a schema object is kept and
    // stripped in turn by the recursion below.
    if (key == "additionalProperties" && member.is_boolean() && !member.get<bool>()) continue;
    out[key] = strip_additional_properties_false(member);
  }
  return out;
}

// The "type" decides which keys are copied. Without one the result is an empty object; with a type
// that is not a string, or a name not handled below, the result holds just "type".
Json convert_xai_search_source(const Json& element) {
  static constexpr KeyPair kX[] = {{"excluded_x_handles", "excludedXHandles"},
                                   {"included_x_handles", "includedXHandles"},
                                   {"post_favorite_count", "postFavoriteCount"},
                                   {"post_view_count", "postViewCount"}};
  static constexpr KeyPair kNews[] = {
      {"country", "country"}, {"excluded_websites", "excludedWebsites"}, {"safe_search", "safeSearch"}};
  static constexpr KeyPair kWeb[] = {{"country", "country"},
                                     {"excluded_websites", "excludedWebsites"},
                                     {"allowed_websites", "allowedWebsites"},
                                     {"safe_search", "safeSearch"}};
  static constexpr KeyPair kRss[] = {{"links", "links"}};
  Json out = Json::object();
  const Json* type = common::json_member(element, "type");
  if (!type) return out;
  out["type"] = *type;
  if (!type->is_string()) return out;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "x") {
    // The order of kX matters here: entry 0 is copied now, entry 1 is handled by hand because it
    // has a second accepted option name, and the entries from 2 on follow. Reordering the table
    // would copy the wrong keys.
    copy_members(out, element, std::span(kX, 1));
    const Json* included = common::json_member(element, "includedXHandles");
    // "xHandles" counts only when "includedXHandles" is missing: {"type": "x", "xHandles": ["a"]}
    // gives "included_x_handles": ["a"].
    if (!included) included = common::json_member(element, "xHandles");
    if (included) out["included_x_handles"] = *included;
    copy_members(out, element, std::span(kX).subspan(2));
  } else if (name == "news") {
    copy_members(out, element, kNews);
  } else if (name == "web") {
    copy_members(out, element, kWeb);
  } else if (name == "rss") {
    copy_members(out, element, kRss);
  }
  return out;
}

std::optional<Json> xai_tool_definition(const core::Tool& tool, std::vector<Warning>& warnings) {
  if (const auto* provider = std::get_if<core::ProviderTool>(&tool.value)) {
    warnings.push_back(unsupported("provider-defined tool " + provider->name));
    return std::nullopt;
  }
  // std::get throws std::bad_variant_access for a tool that is neither kind, so a new kind of tool
  // needs its own branch before this line.
  const auto& f = std::get<core::FunctionTool>(tool.value);
  return common::chat_function_tool(f, strip_additional_properties_false(f.input_schema));
}

// Sets tools and tool_choice together or not at all; build_xai_request_body tests the first and
// then reads both.
XaiTools prepare_xai_tools(const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice) {
  XaiTools out;
  if (!tools || tools->empty()) return out;
  Json list = Json::array();
  for (const auto& tool : *tools)
    if (auto entry = xai_tool_definition(tool, out.warnings)) list.push_back(std::move(*entry));
  // When each tool was provider-defined, nothing is left to send, so the choice is dropped too and
  // only the warnings go back.
  if (list.empty()) return out;
  out.tools = std::move(list);
  out.tool_choice = common::chat_tool_choice(choice);
  return out;
}

XaiRequest build_xai_request_body(std::string_view model_id, const core::CallOptions& options, bool stream) {
  using namespace common::part_kinds;
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kToolCall, kToolResult};
  common::refuse_unsent_content(options, kCarriage, "xAI");
  XaiRequest out;
  auto& warnings = out.warnings;
  if (options.top_k) warnings.push_back(unsupported("topK"));
  if (options.frequency_penalty) warnings.push_back(unsupported("frequencyPenalty"));
  if (options.presence_penalty) warnings.push_back(unsupported("presencePenalty"));
  if (options.stop_sequences) warnings.push_back(unsupported("stopSequences"));

  Json messages = Json::array();
  for (auto& m : convert_xai_messages(options.prompt, warnings)) messages.push_back(std::move(m));

  XaiTools tools = prepare_xai_tools(options.tools, options.tool_choice);
  for (auto& w : tools.warnings) warnings.push_back(std::move(w));

  const auto& po = options.provider_options;
  std::optional<std::string> effort;
  // The provider option wins over the general reasoning setting and skips the model check, so it
  // is sent even for a model that xai_supports_reasoning_effort rejects. ProviderDefault sends
  // nothing and adds no warning.
  if (auto option = get_xai_provider_option(po, "reasoningEffort")) {
    effort = common::string_or_json_text(*option);
  } else if (options.reasoning && *options.reasoning != ReasoningEffort::ProviderDefault) {
    if (xai_supports_reasoning_effort(model_id))
      effort = std::string(effort_name(*options.reasoning));
    else
      warnings.push_back(common::unsupported_reasoning(*options.reasoning));
  }

  Json& body = out.body;
  body = Json::object();
  body["model"] = model_id;
  body["messages"] = std::move(messages);
  // The stream options ask for token counts, which XaiStream picks up from the chunks that carry
  // "usage".
  if (stream) {
    body["stream"] = true;
    body["stream_options"] = Json{{"include_usage", true}};
  }
  if (options.max_output_tokens) body["max_completion_tokens"] = *options.max_output_tokens;
  // The test is for presence, so a temperature of 0 is sent. JSON has no form for NaN or infinity,
  // hence the conversion of the value.
  if (options.temperature) body["temperature"] = common::finite_or_null(*options.temperature);
  if (options.top_p) body["top_p"] = common::finite_or_null(*options.top_p);
  if (options.seed) body["seed"] = *options.seed;
  const auto logprobs = get_xai_provider_option(po, "logprobs");
  const auto top_logprobs = get_xai_provider_option(po, "topLogprobs");
  // Asking for top logprobs switches logprobs on, even next to "logprobs": false. So
  // {"topLogprobs": 3} gives "logprobs": true and "top_logprobs": 3, while false alone sends
  // neither key.
  if ((logprobs && *logprobs == true) || top_logprobs) body["logprobs"] = true;
  if (top_logprobs) body["top_logprobs"] = *top_logprobs;
  if (effort) body["reasoning_effort"] = *effort;
  // This option is looked up under its snake_case name, unlike the camelCase names of the others.
  if (auto parallel = get_xai_provider_option(po, "parallel_function_calling"))
    body["parallel_function_calling"] = std::move(*parallel);
  if (options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json)
    body["response_format"] =
        response_format(*options.response_format, get_xai_provider_option(po, "strictJsonSchema"), out.warnings);
  if (auto search = get_xai_provider_option(po, "searchParameters")) body["search_parameters"] = search_parameters(*search);
  if (tools.tools) {
    body["tools"] = std::move(*tools.tools);
    body["tool_choice"] = std::move(*tools.tool_choice);
  }
  return out;
}

}  // namespace drelvo::providers::xai
