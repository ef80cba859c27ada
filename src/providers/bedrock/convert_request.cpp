/*
 * Builds the Converse body and its warnings from the call options. The prompt is checked and
 * converted first; inference settings, model-specific fields and the tool configuration follow,
 * and sections that end up empty are left out. The tool configuration depends on the converted
 * messages, because tool blocks in the history can force the tools to be sent, so it has to be
 * built before those messages are moved into the body. Settings that are not sent add their
 * warnings to the same result along the way.
 */
#include <algorithm>
#include <limits>

#include "core/text/unicode_space.hpp"
#include "providers/bedrock/convert.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_carriage.hpp"
#include "providers/common/tool_schema.hpp"

namespace drelvo::providers::bedrock {

using core::Json;

namespace {

// Models that reject the "strict" member of a tool.
constexpr std::string_view kNoStrictModels[] = {
    "claude-opus-4-7", "claude-opus-4-8", "claude-opus-5", "claude-fable-5", "claude-sonnet-5",
};

// Searches for the name anywhere in the id, so that a prefix or suffix does not hide it:
// "us.anthropic.claude-opus-5-v1" contains "claude-opus-5" and gives false.
bool allows_strict(std::string_view model_id) {
  return std::none_of(std::begin(kNoStrictModels), std::end(kNoStrictModels),
                      [&](std::string_view text) { return model_id.find(text) != std::string_view::npos; });
}

// The budget of {"type": "enabled", "budgetTokens": n >= 0}, when that is
// what the options hold.
std::optional<std::uint64_t> thinking_budget(const Json* reasoning) {
  if (!reasoning) return std::nullopt;
  const Json* type = common::json_member(*reasoning, "type");
  const Json* budget = common::json_member(*reasoning, "budgetTokens");
  if (!type || *type != "enabled" || !budget) return std::nullopt;
  // Json keeps signed and unsigned integers apart, so a budget set in code as a plain int needs
  // the second test, which also turns negatives away. A floating-point 1024.0 passes neither and
  // gives no budget.
  if (budget->is_number_unsigned()) return budget->get<std::uint64_t>();
  if (budget->is_number_integer() && budget->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(budget->get<std::int64_t>());
  return std::nullopt;
}

// None yields "auto" like Auto does, so a caller must not write the choice for None. The switch
// has no default, which lets a compiler warn when a kind is added.
Json tool_choice_value(const core::ToolChoice& choice) {
  switch (choice.kind) {
    case core::ToolChoice::Kind::Required: return Json{{"any", Json::object()}};
    case core::ToolChoice::Kind::Tool: return Json{{"tool", Json{{"name", choice.tool_name}}}};
    case core::ToolChoice::Kind::Auto:
    case core::ToolChoice::Kind::None: break;
  }
  return Json{{"auto", Json::object()}};
}

}  // namespace

// Copies the function tools in their order and drops the other kinds of tool.
std::vector<core::FunctionTool> collect_function_tools(const std::vector<core::Tool>& tools) {
  std::vector<core::FunctionTool> out;
  for (const auto& tool : tools)
    if (const auto* function = std::get_if<core::FunctionTool>(&tool.value)) out.push_back(*function);
  return out;
}

// The pointers lead into `tools`, which must outlive the result and not be resized meanwhile.
// Tools that share the name are all returned.
std::vector<const core::FunctionTool*> collect_bedrock_tools_named(const std::vector<core::FunctionTool>& tools,
                                                                   std::string_view name) {
  std::vector<const core::FunctionTool*> out;
  for (const auto& tool : tools)
    if (tool.name == name) out.push_back(&tool);
  return out;
}

Json bedrock_tool_spec(const core::FunctionTool& tool, bool allow_strict) {
  Json spec = Json::object();
  spec["name"] = tool.name;
  // The trimmed text is used for the blank test only; a description that passes is sent with its
  // white space.
  if (tool.description && !core::trim_unicode_whitespace(*tool.description).empty())
    spec["description"] = *tool.description;
  // An explicit false is sent as well as true; only an unset flag leaves the member out.
  if (tool.strict && allow_strict) spec["strict"] = *tool.strict;
  // The root reference is resolved first so that the object check sees the schema itself. Both
  // steps work on a local value and leave the tool's own schema as it was.
  Json schema = common::inline_root_ref(tool.input_schema);
  common::require_object_input_schema(schema, tool.name, "Bedrock");
  spec["inputSchema"] = Json{{"json", std::move(schema)}};
  return Json{{"toolSpec", std::move(spec)}};
}

bool has_tool_blocks(const std::vector<Json>& messages) {
  for (const Json& message : messages) {
    const Json* content = common::json_member(message, "content");
    // A message without a content array cannot hold blocks and is passed over.
    if (!content || !content->is_array()) continue;
    for (const Json& block : *content)
      if (common::json_member(block, "toolUse") || common::json_member(block, "toolResult")) return true;
  }
  return false;
}

Json build_bedrock_tool_config(const std::optional<std::vector<core::FunctionTool>>& tools,
                               const core::ToolChoice& choice, std::string_view model_id,
                               bool history_has_tool_blocks) {
  if (!tools || tools->empty()) return Json::object();
  const bool none = choice.kind == core::ToolChoice::Kind::None;
  if (none && !history_has_tool_blocks) return Json::object();
  std::vector<const core::FunctionTool*> selected;
  // The named tool is sent alone. When no tool has that name the selection is empty, and so is the
  // whole configuration.
  if (choice.kind == core::ToolChoice::Kind::Tool) {
    selected = collect_bedrock_tools_named(*tools, choice.tool_name);
  } else {
    for (const auto& tool : *tools) selected.push_back(&tool);
  }
  if (selected.empty()) return Json::object();
  // Depends on the model only, so it is worked out once for all tools.
  const bool strict = allows_strict(model_id);
  Json entries = Json::array();
  for (const auto* tool : selected) entries.push_back(bedrock_tool_spec(*tool, strict));
  Json config = Json::object();
  config["tools"] = std::move(entries);
  // Converse has no choice that forbids calls: with none, the tools are
  // there only for the history's tool blocks.
  if (!none) config["toolChoice"] = tool_choice_value(choice);
  return config;
}

Json build_bedrock_converse_body(std::string_view model_id, const core::CallOptions& options) {
  return build_bedrock_converse_request(model_id, options).body;
}

ConverseRequest build_bedrock_converse_request(std::string_view model_id, const core::CallOptions& options) {
  using namespace common::part_kinds;
  // Tool messages join the user turn, which takes what a user message does.
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia | kToolResult, kText | kToolCall,
                                                    kText | kMedia | kToolResult};
  // Has to come before the conversion, which drops a part it has no branch for without telling
  // anyone.
  common::refuse_unsent_content(options, kCarriage, "Bedrock Converse");
  ConverseRequest out;
  out.warnings = common::moved_system_warnings(options, "Bedrock Converse");
  ConverseMessages converted = build_bedrock_messages(options.prompt);
  for (auto& warning : converted.warnings) out.warnings.push_back(std::move(warning));

  const Json* bedrock = options.provider_options ? options.provider_options->find("bedrock") : nullptr;
  // `reasoning` and `extra` point into the options, which outlive this call. Either may be null,
  // and the code below allows for that.
  const Json* reasoning = bedrock ? common::json_member(*bedrock, "reasoningConfig") : nullptr;
  const Json* extra = bedrock ? common::json_member(*bedrock, "additionalModelRequestFields") : nullptr;
  const auto budget = thinking_budget(reasoning);

  Json inference = Json::object();
  if (options.max_output_tokens) {
    // The sum is held at the largest count the field takes.
    const std::uint64_t sum = std::uint64_t{*options.max_output_tokens} + budget.value_or(0);
    // Thinking tokens count against maxTokens, so the budget goes on top of the limit for the
    // answer: 4096 output tokens with a budget of 1024 give 5120. Without an output limit the
    // field is not written, budget or not.
    inference["maxTokens"] = std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max());
  }
  if (options.temperature) inference["temperature"] = *options.temperature;
  if (options.top_p) inference["topP"] = *options.top_p;
  if (options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json) {
    out.warnings.push_back(core::Warning::Unsupported{
        "responseFormat", "the JSON response format is not sent to Bedrock Converse; ask for JSON in the prompt"});
  }
  if (options.top_k) {
    out.warnings.push_back(core::Warning::Unsupported{
        "topK", "Bedrock Converse has no topK setting; pass a model's own top_k in "
                "provider_options.bedrock.additionalModelRequestFields"});
  }
  if (options.stop_sequences) inference["stopSequences"] = *options.stop_sequences;

  Json additional = Json::object();
  // Anything but an object is ignored, as there are no members to merge.
  if (extra && extra->is_object())
    for (const auto& [key, value] : extra->items()) additional[key] = value;
  // Written after the caller's extra fields, so a valid budget replaces a "thinking" member given
  // there; without a budget that member stands. The key is the model's own "budget_tokens", not
  // the "budgetTokens" of the options.
  if (budget) {
    Json thinking = Json::object();
    thinking["type"] = "enabled";
    thinking["budget_tokens"] = *budget;
    additional["thinking"] = std::move(thinking);
  }

  std::optional<std::vector<core::FunctionTool>> tools;
  if (options.tools) tools = collect_function_tools(*options.tools);
  Json tool_config = build_bedrock_tool_config(tools, options.tool_choice, model_id, has_tool_blocks(converted.messages));
  // An empty configuration means that no tool is sent, and then there is no lost flag to warn of.
  if (tools && !tool_config.empty() && !allows_strict(model_id)) {
    for (const auto& tool : *tools)
      if (tool.strict)
        out.warnings.push_back(core::Warning::Unsupported{
            "strict", "Tool '" + tool.name + "' has strict: " + (*tool.strict ? "true" : "false") +
                          ", but this model takes no strict flag; it was left out"});
  }

  Json& body = out.body;
  // `body` refers to the member of `out`, so filling it fills the result. The moves below empty
  // `converted`, which must not be read after them.
  body = Json::object();
  body["messages"] = std::move(converted.messages);
  if (!converted.system.empty()) body["system"] = std::move(converted.system);
  if (!inference.empty()) body["inferenceConfig"] = std::move(inference);
  if (!additional.empty()) body["additionalModelRequestFields"] = std::move(additional);
  if (!tool_config.empty()) body["toolConfig"] = std::move(tool_config);
  return out;
}

}  // namespace drelvo::providers::bedrock
