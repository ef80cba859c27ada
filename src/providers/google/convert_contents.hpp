// The prompt as a request's "contents" (user, model and tool turns) and
// "systemInstruction" (the text of the system messages).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::google {

struct GeminiContents {
  std::vector<core::Json> contents;
  std::optional<core::Json> system_instruction;  // {"parts": [...]}
  // Files that could not be sent.
  std::vector<core::Warning> warnings;
};

// Never fails. A file goes inline ("inlineData") or by URL ("fileData"),
// in a model turn with its "google" thought signature; one whose media type
// the service cannot take is left out with a warning. System messages all
// go into the instruction, a blank one after the conversation began
// nowhere. Consecutive tool messages make one user turn, their responses in
// the order of the calls they answer; a failed tool's under "error".
// Service-run calls and their results in assistant messages (told by their
// "google" options) go back as the parts they came as. Other input the
// request form cannot carry is dropped (the request refuses it first).
GeminiContents convert_prompt_to_gemini_contents(std::span<const core::LanguageModelPromptMessage> prompt);

// Whether the service takes a file of this media type: images, audio,
// video, text and a few document types; never a wildcard.
bool gemini_accepts_media_type(std::string_view media_type);

// Whether an assistant's tool result is one the service produced (code
// execution, a service tool), which goes back in the model turn; no other
// tool result can stand there.
bool gemini_service_tool_result(const core::ContentPart::ToolResult& result);

}  // namespace drelvo::providers::google
