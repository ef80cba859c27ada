// The call's tools and tool choice as a request's "tools" and "toolConfig":
// function declarations, the service's own tools where the model takes
// them, and warnings for what it does not take.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/tool.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::google {

struct GeminiToolSupport {
  bool is_gemini_2_or_newer = false;
  bool is_gemini_2_5_or_newer = false;
  bool is_gemini_3_or_newer = false;
};

GeminiToolSupport gemini_tool_support(std::string_view model_id);

struct GeminiTools {
  std::vector<core::Warning> warnings;
  std::optional<std::vector<core::Json>> tools;
  std::optional<core::Json> tool_config;
};

// Schema warnings (a cut "$ref") join the tool warnings. Throws CoreError
// InvalidArgument for a parameter schema nested too deeply.
GeminiTools convert_gemini_tools(const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice,
                                 std::string_view model_id);

struct GeminiFunctionTools {
  std::optional<std::vector<core::Json>> tools;
  std::optional<core::Json> tool_config;
};

// The path with function tools only.
GeminiFunctionTools build_gemini_tool_config(std::span<const core::FunctionTool* const> tools,
                                             const core::ToolChoice& choice,
                                             std::vector<core::Warning>* warnings = nullptr);

// {"name", "parameters", "description"} per tool, "parameters" null for no
// schema; sets `strict` when a tool is strict, never clears it.
std::vector<core::Json> google_function_declaration_entry(std::span<const core::FunctionTool* const> tools,
                                                          bool& strict, std::vector<core::Warning>* warnings = nullptr);

// The declaration beside service tools: {"name", "description",
// "parameters"}, "parameters" left out for no schema; none for a provider tool.
std::optional<core::Json> google_function_declaration(const core::Tool& tool,
                                                      std::vector<core::Warning>* warnings = nullptr);
std::vector<core::Json> collect_google_function_declarations(std::span<const core::Tool> tools,
                                                        std::vector<core::Warning>* warnings = nullptr);

}  // namespace drelvo::providers::google
