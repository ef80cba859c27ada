#include "python/json_arguments.hpp"

#include <nlohmann/json.hpp>

#include "core/text/unicode_space.hpp"

namespace drelvo::python {

bool is_no_options_text(const std::optional<std::string>& text) {
  if (!text) return true;
  const std::string_view trimmed = core::trim_unicode_whitespace(*text);
  return trimmed.empty() || trimmed == "null";
}

core::Json prompt_json_value(std::string_view text) {
  core::Json value;
  try {
    value = core::parse_json_value(text);
  } catch (const core::JsonReadError& e) {
    throw core::CoreError::json_parse("invalid prompt JSON: " + e.display());
  }
  if (value.is_object() && value.size() == 1) {
    auto it = value.find("prompt");
    if (it != value.end()) return std::move(*it);
  }
  return value;
}

}  // namespace drelvo::python
