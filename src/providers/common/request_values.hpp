// Values that the chat-completion style request bodies of several services
// write the same way.
#pragma once

#include "core/json/json_fwd.hpp"
#include "core/model/reasoning_effort.hpp"
#include "core/model/tool.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// "auto", "none", "required", or {"type": "function", "function": {"name"}}.
core::Json chat_tool_choice(const core::ToolChoice& choice);

// {"type": "function", "function": {"name", "parameters", "description"
// when set, "strict" when set}}.
core::Json chat_function_tool(const core::FunctionTool& tool, core::Json parameters);

// A float setting as a JSON number; not finite gives null.
core::Json finite_or_null(double v);

// A count held as a float (top_k) for a service that takes an integer: the
// nearest integer; not finite, or beyond 64 bits, gives null.
core::Json whole_or_null(double v);

// The warning for a `reasoning` setting the model takes no effort for:
// feature "reasoning", details naming the level.
core::Warning unsupported_reasoning(core::ReasoningEffort effort);

}  // namespace drelvo::providers::common
