// Turns one language-model call into the JSON body of a Mistral chat
// request. Nothing here fails: what the body cannot say is not sent, and a
// user part that the service cannot carry is left out with a warning.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/call_options.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::mistral {

struct MistralRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
};

MistralRequest build_mistral_request_body(std::string_view model_id, const core::CallOptions& options, bool stream);

// The "messages" array; a trailing assistant message is sent as a prefix.
std::vector<core::Json> convert_mistral_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                                 std::vector<core::Warning>& warnings);
// One entry of a user message's content: files as data URLs, images and
// PDFs given by URL as URLs. Nothing, with a warning naming the part's kind,
// for a part the service cannot carry.
std::optional<core::Json> convert_mistral_user_part(const core::ContentPart& part, std::vector<core::Warning>& warnings);

// The tool entries of the function tools and the tool choice ("auto",
// "none", "any"); a named tool narrows the entries to those of that name.
// Neither without a function tool.
std::pair<std::optional<core::Json>, std::optional<core::Json>> prepare_mistral_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice);

}  // namespace drelvo::providers::mistral
