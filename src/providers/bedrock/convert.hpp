// The Converse request: the prompt as system blocks and messages, the
// tool configuration, and the body that Converse and ConverseStream share.
// Pure functions: no I/O, no warnings, no failure; what has no Converse
// form is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/call_options.hpp"
#include "core/model/content_part.hpp"
#include "core/model/prompt.hpp"
#include "core/model/tool.hpp"

namespace drelvo::providers::bedrock {

struct ConverseMessages {
  std::vector<core::Json> system;
  std::vector<core::Json> messages;  // {"role", "content"}
};

ConverseMessages build_bedrock_messages(const std::vector<core::LanguageModelPromptMessage>& prompt);

// Appends one image or document block; nameless documents take the next
// number of `counter`.
void bedrock_media_block(std::string data, std::string_view media_type, const std::optional<std::string>& filename,
                         const std::optional<core::Json>& provider_options, std::vector<core::Json>& blocks,
                         std::uint32_t& counter);

// {"cachePoint": value} from the part's "bedrock" (else "amazonBedrock")
// options; only text and media parts have one.
std::optional<core::Json> bedrock_cache_point(const core::ContentPart& part);

core::Json build_bedrock_converse_body(std::string_view model_id, const core::CallOptions& options);

// Empty when there is nothing to send.
core::Json build_bedrock_tool_config(const std::optional<std::vector<core::FunctionTool>>& tools,
                                     const core::ToolChoice& choice, std::string_view model_id);
core::Json bedrock_tool_spec(const core::FunctionTool& tool, bool allow_strict);

std::vector<core::FunctionTool> collect_function_tools(const std::vector<core::Tool>& tools);
std::vector<const core::FunctionTool*> collect_bedrock_tools_named(const std::vector<core::FunctionTool>& tools,
                                                                   std::string_view name);

}  // namespace drelvo::providers::bedrock
