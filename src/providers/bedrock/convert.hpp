// The Converse request: the prompt as system blocks and messages, the
// tool configuration, and the body that Converse and ConverseStream share.
// Pure functions: no I/O and no failure; a setting Converse cannot carry is
// left out with a warning.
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
#include "core/model/warning.hpp"

namespace drelvo::providers::bedrock {

struct ConverseMessages {
  std::vector<core::Json> system;
  std::vector<core::Json> messages;  // {"role", "content"}
  // Files of the user's turns that could not be sent (by URL or reference).
  std::vector<core::Warning> warnings;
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

struct ConverseRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
};

ConverseRequest build_bedrock_converse_request(std::string_view model_id, const core::CallOptions& options);
// The body alone.
core::Json build_bedrock_converse_body(std::string_view model_id, const core::CallOptions& options);

// Empty when there is nothing to send. With tool choice none the tools are
// still sent, without a choice, when `history_has_tool_blocks`: the service
// refuses toolUse and toolResult blocks without a tool configuration.
core::Json build_bedrock_tool_config(const std::optional<std::vector<core::FunctionTool>>& tools,
                                     const core::ToolChoice& choice, std::string_view model_id,
                                     bool history_has_tool_blocks = false);

// Whether any message holds a toolUse or toolResult block.
bool has_tool_blocks(const std::vector<core::Json>& messages);

// A document name the service accepts: ASCII letters and digits, hyphens,
// parentheses, square brackets and single inner spaces; every other
// character becomes a space. Empty when nothing is left.
std::string clean_document_name(std::string_view name);
core::Json bedrock_tool_spec(const core::FunctionTool& tool, bool allow_strict);

std::vector<core::FunctionTool> collect_function_tools(const std::vector<core::Tool>& tools);
std::vector<const core::FunctionTool*> collect_bedrock_tools_named(const std::vector<core::FunctionTool>& tools,
                                                                   std::string_view name);

}  // namespace drelvo::providers::bedrock
