/*
 * Builds request values in the chat-completion shape and turns settings that cannot be sent as
 * given into a null or a warning.
 */
#include "providers/common/request_values.hpp"
#include "providers/common/tool_schema.hpp"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace drelvo::providers::common {

core::Json chat_tool_choice(const core::ToolChoice& choice) {
  switch (choice.kind) {
    case core::ToolChoice::Kind::Auto: return "auto";
    case core::ToolChoice::Kind::None: return "none";
    case core::ToolChoice::Kind::Required: return "required";
    // A named tool needs an object rather than a word, so this case leaves the switch for the
    // return below.
    case core::ToolChoice::Kind::Tool: break;
  }
  return {{"type", "function"}, {"function", {{"name", choice.tool_name}}}};
}

core::Json chat_function_tool(const core::FunctionTool& tool, core::Json parameters) {
  core::Json function{{"name", tool.name}, {"parameters", inline_root_ref(parameters)}};
  // Unset options are left out of the object rather than sent as null.
  if (tool.description) function["description"] = *tool.description;
  if (tool.strict) function["strict"] = *tool.strict;
  return core::Json{{"type", "function"}, {"function", std::move(function)}};
}

// JSON has no notation for NaN or infinity.
core::Json finite_or_null(double v) { return std::isfinite(v) ? core::Json(v) : core::Json(); }

core::Json whole_or_null(double v) {
  // The bound lies just under the largest 64-bit integer, about 9.223e18, because `llround` has no
  // defined result beyond it. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return core::Json();
  return core::Json(static_cast<std::int64_t>(std::llround(v)));
}

core::Warning unsupported_reasoning(core::ReasoningEffort effort) {
  std::string details = "reasoning \"" + std::string(core::display_reasoning_effort(effort)) + "\"";
  return core::Warning::Unsupported{"reasoning", std::move(details) + " is not supported by this model."};
}

}  // namespace drelvo::providers::common
