/*
 * Converts a call's tools and tool choice into the JSON members of a Messages request. Function
 * tools are built field by field from the tool and its "anthropic" provider options, while
 * provider-defined tools are looked up by id in their table. Both conversions add to one shared
 * beta set, and problems become warnings in the same result, so a tool that cannot be sent does
 * not stop the others. The tool choice is converted last, because it depends on at least one tool
 * having survived.
 */
#include "providers/anthropic/prepare_tools.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "providers/common/tool_schema.hpp"

namespace drelvo::providers::anthropic {

using core::Json;

namespace {

constexpr std::string_view kStructuredOutputsBeta = "structured-outputs-2025-11-13";
constexpr std::string_view kAdvancedToolUseBeta = "advanced-tool-use-2025-11-20";

// The returned pointer refers into the tool's own options and is valid only as long as they are. A
// key that is present with a null value gives a non-null pointer, so callers see it as given.
const Json* tool_option(const core::FunctionTool& tool, std::string_view key) {
  if (!tool.provider_options) return nullptr;
  const Json* anthropic = tool.provider_options->find("anthropic");
  if (!anthropic || !anthropic->is_object()) return nullptr;
  const auto it = anthropic->find(key);
  return it == anthropic->end() ? nullptr : &*it;
}

// A value of another type, such as the string "true", counts as not given.
std::optional<bool> bool_option(const core::FunctionTool& tool, std::string_view key) {
  const Json* v = tool_option(tool, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace

Json convert_anthropic_function_tool(const core::FunctionTool& tool, const ToolPreparation& how, BetaSet& betas,
                                     std::vector<core::Warning>& warnings) {
  // The tool's own option beats the call-wide default in both directions: false on the tool turns
  // eager streaming off even when tool_streaming is true.
  const bool eager = bool_option(tool, "eagerInputStreaming").value_or(how.tool_streaming);
  const std::optional<bool> defer_loading = bool_option(tool, "deferLoading");
  const Json* allowed_callers = tool_option(tool, "allowedCallers");

  // Tests whether strict was given, not its value, so an explicit false also produces the warning.
  if (!how.supports_structured_outputs && tool.strict) {
    warnings.push_back(core::Warning::Unsupported{
        "strict", "Tool '" + tool.name + "' has strict: " + (*tool.strict ? "true" : "false") +
                      ", but strict mode is not supported by this provider. The strict property will be ignored."});
  }

  Json out = Json::object();
  out["name"] = tool.name;
  out["input_schema"] = common::inline_root_ref(tool.input_schema);
  // Checks the schema that will be sent, after inline_root_ref() has processed it, not the one the
  // caller passed.
  common::require_object_input_schema(out["input_schema"], tool.name, "Anthropic");
  if (tool.description) out["description"] = *tool.description;
  // Written only when true, whereas an explicit false for defer_loading below is sent.
  if (eager) out["eager_input_streaming"] = true;
  if (how.supports_structured_outputs && tool.strict) out["strict"] = *tool.strict;
  if (defer_loading) out["defer_loading"] = *defer_loading;
  if (allowed_callers) out["allowed_callers"] = *allowed_callers;
  if (tool.input_examples) {
    Json examples = Json::array();
    for (const Json& example : *tool.input_examples) {
      const auto it = example.is_object() ? example.find("input") : example.end();
      // Unwraps examples of the form {"input": {...}}: {"input": {"city": "Oslo"}} is sent as
      // {"city": "Oslo"}. An example without that member, or one that is not an object, is sent
      // whole.
      examples.push_back(example.is_object() && it != example.end() ? *it : example);
    }
    out["input_examples"] = std::move(examples);
  }

  // Depends on support alone, so the beta is added even for a tool that sets no strict. Repeats
  // across tools collapse in the set.
  if (how.supports_structured_outputs) betas.emplace(kStructuredOutputsBeta);
  // Presence is enough here too: an empty example list still brings the beta.
  if (tool.input_examples || allowed_callers) betas.emplace(kAdvancedToolUseBeta);
  return out;
}

std::optional<Json> convert_anthropic_tool_choice(const core::ToolChoice& choice, bool disable_parallel_tool_use) {
  Json out = Json::object();
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto: out["type"] = "auto"; break;
    case core::ToolChoice::Kind::Required: out["type"] = "any"; break;
    case core::ToolChoice::Kind::Tool:
      out["type"] = "tool";
      out["name"] = choice.tool_name;
      break;
    // The service's "none" choice has no parallel-use setting.
    case core::ToolChoice::Kind::None: return Json{{"type", "none"}};
  }
  // Written only when true; Auto then gives {"type": "auto", "disable_parallel_tool_use": true}.
  if (disable_parallel_tool_use) out["disable_parallel_tool_use"] = true;
  return out;
}

// Betas and warnings are collected directly in the result, so they are returned even when no tool
// is left. A call whose only tool has an unknown provider id yields one warning and neither tools
// nor a tool choice.
PreparedAnthropicTools prepare_anthropic_tools(std::span<const core::Tool> tools, const core::ToolChoice& tool_choice,
                                               const ToolPreparation& how) {
  PreparedAnthropicTools out;
  if (tools.empty()) return out;
  std::vector<Json> list;
  for (const core::Tool& tool : tools) {
    if (const auto* function = std::get_if<core::FunctionTool>(&tool.value)) {
      list.push_back(convert_anthropic_function_tool(*function, how, out.betas, out.warnings));
      continue;
    }
    const auto& provider = std::get<core::ProviderTool>(tool.value);
    if (auto converted = convert_anthropic_provider_tool(provider.id, provider.args, out.betas)) {
      list.push_back(std::move(*converted));
    } else {
      // An unknown id costs only this tool; the loop goes on with the rest.
      out.warnings.push_back(core::Warning::Unsupported{"provider-defined tool " + provider.id, std::nullopt});
    }
  }
  // The service rejects a tool choice without tools.
  if (list.empty()) return out;
  out.tool_choice = convert_anthropic_tool_choice(tool_choice, how.disable_parallel_tool_use);
  out.tools = std::move(list);
  return out;
}

}  // namespace drelvo::providers::anthropic
