// The "tools" and "tool_choice" members of a Messages request: function
// tools with their Anthropic options, provider-defined tools from their
// table, the tool choice, and the betas and warnings they bring.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/tool.hpp"
#include "core/model/warning.hpp"
#include "providers/anthropic/provider_tools.hpp"

namespace drelvo::providers::anthropic {

struct PreparedAnthropicTools {
  std::optional<std::vector<core::Json>> tools;
  std::optional<core::Json> tool_choice;
  BetaSet betas;
  std::vector<core::Warning> warnings;
};

struct ToolPreparation {
  bool disable_parallel_tool_use = false;
  bool supports_structured_outputs = false;  // adds the beta and lets "strict" through
  bool tool_streaming = false;               // default of "eager_input_streaming"
};

// Tools and a tool choice always travel together: when no tool is left to
// send, neither member is. The "none" choice keeps the tools (the service
// needs them when earlier turns used them) and sends {"type": "none"}.
PreparedAnthropicTools prepare_anthropic_tools(std::span<const core::Tool> tools, const core::ToolChoice& tool_choice,
                                               const ToolPreparation& how);

core::Json convert_anthropic_function_tool(const core::FunctionTool& tool, const ToolPreparation& how, BetaSet& betas,
                                           std::vector<core::Warning>& warnings);

std::optional<core::Json> convert_anthropic_tool_choice(const core::ToolChoice& choice, bool disable_parallel_tool_use);

}  // namespace drelvo::providers::anthropic
