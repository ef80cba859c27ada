// Turns one language-model call into the JSON body of a Cohere v2 chat
// request: the prompt becomes messages and documents, the options the
// sampling settings, response format, tools and thinking. Pure and total:
// what the service cannot take is dropped or reported as a warning.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/prompt.hpp"
#include "core/model/reasoning_effort.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::cohere {

struct CohereMessages {
  std::vector<core::Json> messages;
  std::vector<core::Json> documents;  // the text files of user messages
  std::vector<core::Warning> warnings;  // for the user parts left out
};

CohereMessages convert_cohere_messages(std::span<const core::LanguageModelPromptMessage> prompt);

// The "tool_calls" entry of an assistant tool call; none for other parts.
std::optional<core::Json> cohere_assistant_tool_call(const core::ContentPart& part);

// The text of a {"type": "text", "text": ...} entry.
std::optional<std::string_view> cohere_extract_text_part(const core::Json& entry);

struct CohereRequest {
  std::vector<core::Warning> warnings;
  core::Json body;
};

CohereRequest build_cohere_request_body(std::string_view model_id, const core::CallOptions& options, bool stream);

struct CohereTools {
  std::vector<core::Warning> warnings;
  std::optional<core::Json> tools;
  std::optional<core::Json> tool_choice;
};
CohereTools prepare_cohere_tools(const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice);

// The "thinking" object: from the "cohere"."thinking" provider option when
// there is one, else from the reasoning effort.
std::optional<core::Json> build_cohere_thinking(const std::optional<core::ReasoningEffort>& reasoning,
                                                const std::optional<core::StringMap<core::Json>>& provider_options);

}  // namespace drelvo::providers::cohere
