// Turns one language-model call into the JSON body of an xAI chat request,
// with warnings for the settings the service does not take.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::xai {

// The "messages" array. Throws CoreError: UnsupportedFunctionality for a user
// file part that is not an image, InvalidArgument for a file reference
// without an "xai" id. Reasoning and tool parts of a user message are left
// out, each with a warning.
std::vector<core::Json> convert_xai_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                             std::vector<core::Warning>& warnings);

// An "image_url" entry from exactly one of base64 data and a URL.
core::Json convert_xai_image_part(std::string_view media_type, const std::optional<std::string_view>& base64_data,
                                  const std::optional<std::string_view>& url,
                                  const std::optional<core::Json>& provider_options);

struct XaiRequest {
  std::vector<core::Warning> warnings;
  core::Json body;
};

// Throws the CoreError of the message conversion; nothing else fails.
XaiRequest build_xai_request_body(std::string_view model_id, const core::CallOptions& options, bool stream);

// A copy of the option `key` under "xai" in the call's provider options.
std::optional<core::Json> get_xai_provider_option(const std::optional<core::StringMap<core::Json>>& provider_options,
                                                  std::string_view key);

// False only for the "grok-4.20" reasoning and non-reasoning variants.
bool xai_supports_reasoning_effort(std::string_view model_id);

struct XaiTools {
  std::vector<core::Warning> warnings;
  std::optional<core::Json> tools;
  std::optional<core::Json> tool_choice;
};
XaiTools prepare_xai_tools(const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice);
// None for a provider-defined tool, which adds its warning instead.
std::optional<core::Json> xai_tool_definition(const core::Tool& tool, std::vector<core::Warning>& warnings);

// A copy of a schema without any `"additionalProperties": false`, at every depth.
core::Json strip_additional_properties_false(const core::Json& value);

core::Json convert_xai_search_source(const core::Json& element);

}  // namespace drelvo::providers::xai
