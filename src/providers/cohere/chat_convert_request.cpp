/*
 * Builds the JSON body of a Cohere chat request from the provider-neutral call options, along with
 * warnings about what the body can't carry. The body builder checks the prompt against what can be
 * sent, converts the messages, copies the sampling options that are set, and then merges in the
 * results of the tool and thinking helpers. Those helpers report "nothing to send" as an empty
 * optional, and the member is then left out of the body instead of being written as null.
 */
#include <variant>

#include "providers/cohere/chat_convert.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_carriage.hpp"
#include "providers/common/request_values.hpp"
#include "providers/common/tool_schema.hpp"

namespace drelvo::providers::cohere {

using core::Json;
using core::ReasoningEffort;

namespace {

Json function_tool(const core::FunctionTool& tool) {
  Json function{{"name", tool.name}, {"parameters", common::inline_root_ref(tool.input_schema)}};
  if (tool.description) function["description"] = *tool.description;
  return Json{{"type", "function"}, {"function", std::move(function)}};
}

// One row per effort. An empty token_budget means the member is left out, so None gives just
// {"type":"disabled"}.
struct EffortBudget {
  ReasoningEffort effort;
  const char* type;
  std::optional<std::uint32_t> token_budget;
};

// An effort without a row gets no thinking member at all, so a new effort level needs a row to
// have an effect. Low, for example, becomes {"type":"enabled","token_budget":3277}.
constexpr EffortBudget kEffortBudgets[] = {
    {ReasoningEffort::None, "disabled", std::nullopt}, {ReasoningEffort::Minimal, "enabled", 1024},
    {ReasoningEffort::Low, "enabled", 3277},           {ReasoningEffort::Medium, "enabled", 9830},
    {ReasoningEffort::High, "enabled", 19661},         {ReasoningEffort::XHigh, "enabled", 29491},
};

// Only a JSON integer that is not negative is a budget.
bool is_budget(const Json& v) {
  // The unsigned test comes first so that a value above the int64 range is accepted without being
  // converted to int64, where it could turn negative. 0 and 500 pass; -1 and 500.0 do not.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// The caller's own thinking setting, with its camel-case tokenBudget renamed for the wire. A type
// that is missing or no string becomes "enabled", while any string passes as it is; a budget that
// fails is_budget is dropped without a warning. {"tokenBudget":500} gives
// {"type":"enabled","token_budget":500}.
Json thinking_from_option(const Json& thinking) {
  const Json* type = common::json_member(thinking, "type");
  Json out{{"type", type && type->is_string() ? *type : Json("enabled")}};
  if (const Json* budget = common::json_member(thinking, "tokenBudget"); budget && is_budget(*budget))
    out["token_budget"] = *budget;
  return out;
}

}  // namespace

CohereTools prepare_cohere_tools(const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice) {
  CohereTools out;
  if (!tools || tools->empty()) return out;
  std::vector<Json> entries;
  for (const auto& tool : *tools) {
    // A provider tool is dropped whole, whereas a function tool with a strict flag loses only the
    // flag and is still sent.
    if (const auto* provider = std::get_if<core::ProviderTool>(&tool.value)) {
      out.warnings.push_back(core::Warning::Unsupported{"provider-defined tool " + provider->id, std::nullopt});
      continue;
    }
    const auto& function = std::get<core::FunctionTool>(tool.value);
    // Cohere's strictness is one setting for the whole call, not a tool's.
    if (function.strict)
      out.warnings.push_back(core::Warning::Unsupported{
          "strict", "Tool '" + function.name + "' has strict: " + (*function.strict ? "true" : "false") +
                        ", but Cohere takes no strict flag per tool; it was left out"});
    entries.push_back(function_tool(function));
  }
  // With only provider tools given, the warnings go back but neither tools nor tool_choice is set,
  // so "REQUIRED" is not sent without a tool list.
  if (entries.empty()) return out;
  using Kind = core::ToolChoice::Kind;
  switch (choice.kind) {
    case Kind::Auto: break;
    case Kind::None: out.tool_choice = "NONE"; break;
    case Kind::Required: out.tool_choice = "REQUIRED"; break;
    // The choice of one tool is expressed by narrowing the list and then requiring a call: tools a
    // and b with choice b send only b, with "REQUIRED".
    case Kind::Tool: {
      // Every tool of that name stays; none leaves an empty list.
      std::vector<Json> named;
      for (auto& entry : entries)
        if (entry["function"]["name"] == choice.tool_name) named.push_back(std::move(entry));
      entries = std::move(named);
      out.tool_choice = "REQUIRED";
      break;
    }
  }
  out.tools = Json(std::move(entries));
  return out;
}

// The "cohere" provider option wins over the general reasoning effort as soon as it has a thinking
// key; the two are not merged. If "cohere" is missing, is no object or lacks that key, the effort
// table decides.
std::optional<Json> build_cohere_thinking(const std::optional<ReasoningEffort>& reasoning,
                                          const std::optional<core::StringMap<Json>>& provider_options) {
  if (provider_options) {
    if (const Json* cohere = provider_options->find("cohere"); cohere && cohere->is_object())
      if (const auto thinking = cohere->find("thinking"); thinking != cohere->end())
        return thinking_from_option(*thinking);
  }
  if (!reasoning) return std::nullopt;
  for (const auto& row : kEffortBudgets) {
    if (row.effort != *reasoning) continue;
    Json out{{"type", row.type}};
    if (row.token_budget) out["token_budget"] = *row.token_budget;
    return out;
  }
  return std::nullopt;  // provider-default: the service decides
}

CohereRequest build_cohere_request_body(std::string_view model_id, const core::CallOptions& options, bool stream) {
  using namespace common::part_kinds;
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kToolCall, kToolResult};
  common::refuse_unsent_content(options, kCarriage, "Cohere");
  auto [messages, documents, message_warnings] = convert_cohere_messages(options.prompt);
  CohereRequest out;
  Json& body = out.body;
  body = Json::object();
  body["model"] = model_id;
  body["messages"] = Json(std::move(messages));
  if (stream) body["stream"] = true;
  if (!documents.empty()) body["documents"] = Json(std::move(documents));
  if (options.max_output_tokens) body["max_tokens"] = *options.max_output_tokens;
  if (options.temperature) body["temperature"] = common::finite_or_null(*options.temperature);
  if (options.top_p) body["p"] = common::finite_or_null(*options.top_p);
  if (options.top_k) body["k"] = common::whole_or_null(*options.top_k);  // the service takes an integer
  if (options.seed) body["seed"] = *options.seed;
  if (options.stop_sequences) body["stop_sequences"] = *options.stop_sequences;
  if (options.frequency_penalty) body["frequency_penalty"] = common::finite_or_null(*options.frequency_penalty);
  if (options.presence_penalty) body["presence_penalty"] = common::finite_or_null(*options.presence_penalty);
  // A JSON format without a schema still writes json_schema, as null. Other formats write no
  // response_format.
  if (const auto& format = options.response_format; format && format->kind == core::ResponseFormat::Kind::Json)
    body["response_format"] = Json{{"type", "json_object"}, {"json_schema", format->schema ? common::inline_root_ref(*format->schema) : Json()}};

  auto tools = prepare_cohere_tools(options.tools, options.tool_choice);
  // Message warnings come first, then those of the tools, each group in its own order.
  out.warnings = std::move(message_warnings);
  for (auto& w : tools.warnings) out.warnings.push_back(std::move(w));
  if (tools.tools) body["tools"] = std::move(*tools.tools);
  if (tools.tool_choice) body["tool_choice"] = std::move(*tools.tool_choice);
  if (auto thinking = build_cohere_thinking(options.reasoning, options.provider_options))
    body["thinking"] = std::move(*thinking);
  return out;
}

}  // namespace drelvo::providers::cohere
