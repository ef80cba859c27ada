// The prompt as a request's "contents" (user, model and tool turns) and
// "systemInstruction" (the text of the leading system messages).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/prompt.hpp"

namespace drelvo::providers::google {

struct GeminiContents {
  std::vector<core::Json> contents;
  std::optional<core::Json> system_instruction;  // {"parts": [...]}
};

// Never fails: what the request form cannot carry is dropped.
GeminiContents convert_prompt_to_gemini_contents(std::span<const core::LanguageModelPromptMessage> prompt);

}  // namespace drelvo::providers::google
