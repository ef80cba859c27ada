// Reading the JSON texts that Python passes in: option texts that may stand
// for "no options", whole documents read as a typed record, and prompts.
// Reader failures become a CoreError of the caller's kind, its message the
// caller's prefix followed by the reader's error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"

namespace drelvo::python {

using MakeError = core::CoreError (*)(std::string message);

// Absent, blank, or "null" once Unicode white space is trimmed.
bool is_no_options_text(std::optional<std::string_view> text);

// Reads the whole text into `out`, its records in object form only;
// failure: make_error(prefix + reader text), the reader text naming the
// member at fault. With `skipped`, each member that no field reads adds a
// warning there.
template <class T>
void read_json_text_into(T& out, std::string_view text, MakeError make_error, std::string_view prefix,
                         std::vector<core::Warning>* skipped = nullptr) {
  std::vector<core::SkippedMember> members;
  const core::CallerDocument document(skipped ? &members : nullptr);
  try {
    core::read_json_document(text, [&](core::JsonReader& r) {
      using core::read_json;
      read_json(r, out);
      return true;
    });
  } catch (const core::JsonReadError& e) {
    throw make_error(std::string(prefix) + e.located());
  }
  for (const auto& m : members) skipped->push_back(core::skipped_member_warning(m));
}

// The same, giving the value read as T.
template <class T>
T read_json_text(std::string_view text, MakeError make_error, std::string_view prefix,
                 std::vector<core::Warning>* skipped = nullptr) {
  T value{};
  read_json_text_into(value, text, make_error, prefix, skipped);
  return value;
}

// A configuration document (router, moa, provider config): a text that is
// not JSON is a JSON-parse error; JSON that is no valid configuration (a
// wrong type, an unknown member or value) is an invalid argument.
template <class T>
T read_config_text(std::string_view text, std::string_view prefix) {
  const core::CallerDocument document;
  try {
    return core::read_document<T>(text);
  } catch (const core::JsonReadError& e) {
    std::string message = std::string(prefix) + e.located();
    if (e.category() == core::JsonErrorCategory::Data) throw core::CoreError::invalid_argument(std::move(message));
    throw core::CoreError::json_parse(std::move(message));
  }
}

// False for a text that stands for no options, else reads the whole
// untrimmed text into `out`.
template <class T>
bool read_options_text_into(T& out, std::optional<std::string_view> text, MakeError make_error,
                            std::string_view prefix, std::vector<core::Warning>* skipped = nullptr) {
  if (is_no_options_text(text)) return false;
  read_json_text_into(out, *text, make_error, prefix, skipped);
  return true;
}

// No value for a text that stands for no options, else the whole untrimmed
// text read as T.
template <class T>
std::optional<T> read_options_text(std::optional<std::string_view> text, MakeError make_error,
                                   std::string_view prefix, std::vector<core::Warning>* skipped = nullptr) {
  if (is_no_options_text(text)) return std::nullopt;
  return read_json_text<T>(*text, make_error, prefix, skipped);
}

// The prompt's JSON value: the text read as one value ("invalid prompt
// JSON: {}"), and an object whose only member is "prompt" stands for that
// member's value.
core::Json prompt_json_value(std::string_view text);

// The prompt read from that value ("invalid prompt: message 2, member
// `role`: ..."), both failures of the JSON-parse kind. With `skipped`, each
// member of a message that nothing reads adds a warning there.
template <class Prompt>
Prompt read_prompt_json(std::string_view text, std::vector<core::Warning>* skipped = nullptr) {
  if constexpr (std::is_same_v<Prompt, core::ModelPrompt>) {
    if (auto prompt = core::read_text_only_prompt(text)) return std::move(*prompt);
  }
  const core::Json value = prompt_json_value(text);
  try {
    if constexpr (std::is_same_v<Prompt, core::ModelPrompt>) {
      if (skipped) return core::model_prompt_from_value(value, *skipped);
      return core::model_prompt_from_value(value);
    } else {
      Prompt prompt{};
      using core::from_json_value;
      from_json_value(value, prompt);
      return prompt;
    }
  } catch (const core::JsonReadError& e) {
    throw core::CoreError::json_parse("invalid prompt: " + e.located("message"));
  }
}

}  // namespace drelvo::python
