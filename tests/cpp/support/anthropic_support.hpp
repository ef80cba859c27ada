// Test helpers for the Anthropic conversions: prompts, tools and provider
// options written as JSON text, and warnings as one line each.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/string_map.hpp"
#include "core/model/prompt.hpp"
#include "core/model/tool.hpp"
#include "core/model/warning.hpp"

namespace drelvo::test {

// A JSON array read element by element into records.
template <class T>
std::vector<T> list_of(std::string_view json) {
  std::vector<T> out;
  const core::Json value = core::parse_json_value(json);
  for (const auto& e : value) {
    out.emplace_back();
    core::from_json_value(e, out.back());
  }
  return out;
}

inline std::vector<core::LanguageModelPromptMessage> prompt_of(std::string_view json) {
  return list_of<core::LanguageModelPromptMessage>(json);
}
inline std::vector<core::Tool> tools_of(std::string_view json) { return list_of<core::Tool>(json); }

inline core::StringMap<core::Json> options_of(std::string_view json) {
  core::StringMap<core::Json> out;
  const core::Json value = core::parse_json_value(json);
  for (const auto& [k, v] : value.items()) out.insert_or_assign(k, v);
  return out;
}

// "unsupported|feature|details", "compatibility|feature|details", "other|message".
inline std::string warning_line(const core::Warning& w) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, core::Warning::Unsupported>) return "unsupported|" + k.feature + "|" + k.details.value_or("");
        else if constexpr (std::is_same_v<K, core::Warning::Compatibility>) return "compatibility|" + k.feature + "|" + k.details.value_or("");
        else if constexpr (std::is_same_v<K, core::Warning::Deprecated>) return "deprecated|" + k.setting + "|" + k.message;
        else return "other|" + k.message;
      },
      w.value);
}

inline std::vector<std::string> warning_lines(const std::vector<core::Warning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(warning_line(w));
  return out;
}

}  // namespace drelvo::test
