#include "providers/google/convert_tools.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "providers/common/tool_schema.hpp"
#include "providers/google/convert_schema.hpp"

namespace drelvo::providers::google {

using core::Json;
using core::ToolChoice;

namespace {

// Where a name segment starts: the beginning, or right after a "/".
bool at_segment_start(std::string_view m, std::size_t pos) { return pos == 0 || m[pos - 1] == '/'; }

bool has_token(std::string_view m, std::string_view token) {
  for (std::size_t pos = m.find(token); pos != std::string_view::npos; pos = m.find(token, pos + 1)) {
    if (!at_segment_start(m, pos)) continue;
    const std::size_t end = pos + token.size();
    if (end == m.size() || m[end] == '-' || m[end] == '.') return true;
  }
  return false;
}

bool is_gemini_id(std::string_view m) {
  if (m.starts_with("gemini-")) return true;
  return m.find("/gemini-") != std::string_view::npos;
}

bool ends_with_segment(std::string_view m, std::string_view suffix) {
  return m.ends_with(suffix) && at_segment_start(m, m.size() - suffix.size());
}

struct ProviderToolRow {
  std::string_view id;
  bool GeminiToolSupport::*allowed;
  std::string_view entry_key;
  bool forwards_args;
  std::string_view details;
};

constexpr ProviderToolRow kProviderTools[] = {
    {"google.url_context", &GeminiToolSupport::is_gemini_2_or_newer, "urlContext", false,
     "The URL context tool is not supported with other Gemini models than Gemini 2."},
    {"google.file_search", &GeminiToolSupport::is_gemini_2_5_or_newer, "fileSearch", true,
     "The file search tool is only supported with Gemini 2.5 models and Gemini 3 models."},
    {"google.google_maps", &GeminiToolSupport::is_gemini_2_or_newer, "googleMaps", false,
     "The Google Maps grounding tool is not supported with Gemini models other than Gemini 2 or newer."},
    {"google.code_execution", &GeminiToolSupport::is_gemini_2_or_newer, "codeExecution", false,
     "The code execution tool is not supported with other Gemini models than Gemini 2."},
    {"google.google_search", &GeminiToolSupport::is_gemini_2_or_newer, "googleSearch", true,
     "Google Search requires Gemini 2.0 or newer."},
    {"google.enterprise_web_search", &GeminiToolSupport::is_gemini_2_or_newer, "enterpriseWebSearch", false,
     "Enterprise Web Search requires Gemini 2.0 or newer."},
};

core::Warning unsupported(std::string feature, std::optional<std::string> details = std::nullopt) {
  return core::Warning::Unsupported{std::move(feature), std::move(details)};
}

std::string provider_tool_feature(std::string_view id) { return "provider-defined tool " + std::string(id); }

Json calling_config(const ToolChoice& choice, std::string_view automatic, std::string_view forced) {
  switch (choice.kind) {
    case ToolChoice::Kind::Auto: return Json{{"mode", automatic}};
    case ToolChoice::Kind::None: return Json{{"mode", "NONE"}};
    case ToolChoice::Kind::Required: return Json{{"mode", forced}};
    case ToolChoice::Kind::Tool: break;
  }
  Json config{{"mode", forced}};
  config["allowedFunctionNames"] = Json::array({choice.tool_name});
  return config;
}

}  // namespace

GeminiToolSupport gemini_tool_support(std::string_view model_id) {
  std::string lowered(model_id);
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string_view m = lowered;
  const bool legacy = !is_gemini_id(m) || has_token(m, "gemini-1") || ends_with_segment(m, "gemini-pro") ||
                      ends_with_segment(m, "gemini-pro-vision") || has_token(m, "gemini-robotics-er-1.5");
  GeminiToolSupport s;
  s.is_gemini_2_or_newer = legacy ? m.find("nano-banana") != std::string_view::npos : true;
  s.is_gemini_3_or_newer = !legacy && !has_token(m, "gemini-2");
  s.is_gemini_2_5_or_newer = has_token(m, "gemini-2.5") || s.is_gemini_3_or_newer;
  return s;
}

std::vector<Json> google_function_declaration_entry(std::span<const core::FunctionTool* const> tools, bool& strict,
                                                    std::vector<core::Warning>* warnings) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const core::FunctionTool* tool : tools) {
    if (tool->strict.value_or(false)) strict = true;
    Json entry = Json::object();
    entry["name"] = tool->name;
    GeminiSchema parameters = gemini_schema(common::inline_root_ref(tool->input_schema), warnings);
    entry[parameters.json_schema ? "parametersJsonSchema" : "parameters"] = std::move(parameters.schema);
    entry["description"] = tool->description.value_or("");
    out.push_back(std::move(entry));
  }
  return out;
}

GeminiFunctionTools build_gemini_tool_config(std::span<const core::FunctionTool* const> tools,
                                             const ToolChoice& choice, std::vector<core::Warning>* warnings) {
  if (tools.empty()) return {};
  bool strict = false;
  Json declarations = google_function_declaration_entry(tools, strict, warnings);
  GeminiFunctionTools out;
  out.tools = std::vector<Json>{Json{{"functionDeclarations", std::move(declarations)}}};
  const std::string_view automatic = strict ? "VALIDATED" : "AUTO";
  const std::string_view forced = strict ? "VALIDATED" : "ANY";
  out.tool_config = Json{{"functionCallingConfig", calling_config(choice, automatic, forced)}};
  return out;
}

std::optional<Json> google_function_declaration(const core::Tool& tool, std::vector<core::Warning>* warnings) {
  const auto* function = std::get_if<core::FunctionTool>(&tool.value);
  if (!function) return std::nullopt;
  Json out = Json::object();
  out["name"] = function->name;
  out["description"] = function->description.value_or("");
  GeminiSchema parameters = gemini_schema(common::inline_root_ref(function->input_schema), warnings);
  if (!parameters.schema.is_null())
    out[parameters.json_schema ? "parametersJsonSchema" : "parameters"] = std::move(parameters.schema);
  return out;
}

std::vector<Json> collect_google_function_declarations(std::span<const core::Tool> tools,
                                                        std::vector<core::Warning>* warnings) {
  std::vector<Json> out;
  for (const auto& tool : tools)
    if (auto declaration = google_function_declaration(tool, warnings)) out.push_back(std::move(*declaration));
  return out;
}

GeminiTools convert_gemini_tools(const std::optional<std::vector<core::Tool>>& tools, const ToolChoice& choice,
                                 std::string_view model_id) {
  const GeminiToolSupport support = gemini_tool_support(model_id);
  GeminiTools out;
  if (!tools || tools->empty()) return out;

  std::vector<const core::FunctionTool*> functions;
  std::vector<const core::ProviderTool*> provided;
  for (const auto& tool : *tools) {
    if (const auto* f = std::get_if<core::FunctionTool>(&tool.value)) functions.push_back(f);
    else provided.push_back(&std::get<core::ProviderTool>(tool.value));
  }
  if (provided.empty()) {
    auto function_tools = build_gemini_tool_config(functions, choice, &out.warnings);
    out.tools = std::move(function_tools.tools);
    out.tool_config = std::move(function_tools.tool_config);
    return out;
  }

  if (!functions.empty() && !support.is_gemini_3_or_newer)
    out.warnings.push_back(unsupported("combination of function and provider-defined tools"));
  std::vector<Json> entries;
  for (const core::ProviderTool* tool : provided) {
    const auto row = std::ranges::find(kProviderTools, std::string_view(tool->id), &ProviderToolRow::id);
    if (row == std::end(kProviderTools)) {
      out.warnings.push_back(unsupported(provider_tool_feature(tool->id)));
      continue;
    }
    if (!(support.*(row->allowed))) {
      out.warnings.push_back(unsupported(provider_tool_feature(tool->id), std::string(row->details)));
      continue;
    }
    entries.push_back(Json{{row->entry_key, row->forwards_args ? tool->args : Json::object()}});
  }

  if (support.is_gemini_3_or_newer && !functions.empty()) {
    if (entries.empty()) return out;
    entries.push_back(Json{{"functionDeclarations", collect_google_function_declarations(*tools, &out.warnings)}});
    out.tools = std::move(entries);
    Json config = Json::object();
    config["functionCallingConfig"] = calling_config(choice, "VALIDATED", "ANY");
    config["includeServerSideToolInvocations"] = true;
    out.tool_config = std::move(config);
    return out;
  }
  if (!entries.empty()) out.tools = std::move(entries);
  return out;
}

}  // namespace drelvo::providers::google
