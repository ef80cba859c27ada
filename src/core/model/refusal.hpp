// The mark that tells a model's refusal apart from its answer. A refusal
// travels as text, so that code reading only the text sees it; its text
// items and parts carry {"openai": {"refusal": true}} as provider metadata,
// which the OpenAI-shaped output turns back into a "refusal" member.
#pragma once

#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

struct GenerateResult;

Json refusal_metadata();
bool is_refusal(const std::optional<Json>& provider_metadata);
// The refusal's text when the answer holds one.
std::optional<std::string> refusal_text(const GenerateResult& answer);

}  // namespace drelvo::core
