#include "python/json_arguments.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "core/text/unicode_space.hpp"

namespace drelvo::python {

bool is_no_options_text(std::optional<std::string_view> text) {
  if (!text) return true;
  // Visible ASCII at both ends: nothing to trim (every white space, Unicode
  // included, starts and ends with another byte).
  const auto visible = [](char c) { return c > ' ' && c < '\x7F'; };
  if (!text->empty() && visible(text->front()) && visible(text->back())) return *text == "null";
  const std::string_view trimmed = core::trim_unicode_whitespace(*text);
  return trimmed.empty() || trimmed == "null";
}

namespace {

// A prompt written as plain words rather than as JSON text: how to pass it.
std::string words_prompt_hint(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode_whitespace(text);
  if (trimmed.empty() || trimmed.front() == '"' || trimmed.front() == '[' || trimmed.front() == '{') return {};
  constexpr std::size_t kShown = 40;
  std::string shown = "text";
  if (text.size() <= kShown) {
    shown.clear();
    core::append_json_string(shown, text);
  }
  return "; the prompt is JSON text: pass a plain string as json.dumps(" + shown + ")";
}

}  // namespace

core::Json prompt_json_value(std::string_view text) {
  core::Json value;
  try {
    value = core::parse_json_value(text);
  } catch (const core::JsonReadError& e) {
    throw core::CoreError::json_parse("invalid prompt JSON: " + e.display() + words_prompt_hint(text));
  }
  if (value.is_object() && value.size() == 1) {
    auto it = value.find("prompt");
    if (it != value.end()) return std::move(*it);
  }
  return value;
}

}  // namespace drelvo::python
