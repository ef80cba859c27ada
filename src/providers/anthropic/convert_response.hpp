// What a Messages answer becomes: output items from content blocks, tool
// results of the tools the service ran, web-search sources with their
// process-wide ids, and the shared usage from the service's counts. Used by
// the complete-response path and by the stream reader alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/output_content.hpp"
#include "core/model/usage.hpp"
#include "providers/anthropic/provider_tools.hpp"
#include "providers/anthropic/wire.hpp"

namespace drelvo::providers::anthropic {

// ---------------------------------------------------------------------------
// Usage

struct AnthropicUsageIteration {
  std::string type;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct AnthropicOutputTokensDetails {
  std::optional<std::uint64_t> thinking_tokens;
};

struct AnthropicUsageInput {
  std::optional<std::uint64_t> input_tokens;  // absent and null: unknown
  std::optional<std::uint64_t> output_tokens;
  std::optional<AnthropicOutputTokensDetails> output_tokens_details;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::vector<AnthropicUsageIteration>> iterations;
};

// Throw core::JsonReadError when the value does not fit the record.
AnthropicUsageInput anthropic_usage_input_from_value(const core::Json& value);
AnthropicOutputTokensDetails anthropic_output_tokens_details_from_value(const core::Json& value);
AnthropicUsageIteration anthropic_usage_iteration_from_value(const core::Json& value);

std::vector<AnthropicUsageIteration> collect_anthropic_message_iterations(
    std::span<const AnthropicUsageIteration> iterations);

// The counts of a usage value with a copy of it as raw; a value that does not
// read counts as zero input and output. Sums saturate at the u32 maximum.
core::Usage anthropic_usage_from_json(const core::Json& value);
core::Usage convert_anthropic_usage(const AnthropicUsage& usage);

// Folds a "message_delta" usage into the usage so far: the output side is
// replaced, and the input-side counts it carries (the service updates them
// after server tools ran) replace those of "message_start"; raw takes every
// count the delta carries.
void apply_message_delta_usage(core::Usage& usage, const AnthropicUsage& delta);

// ---------------------------------------------------------------------------
// Results of tools the service ran

struct ServerToolResultValue {
  core::Json result;
  std::optional<bool> is_error;  // true or absent
};

ServerToolResultValue convert_web_search_result(const core::Json& content);
core::Json convert_web_search_result_item(const core::Json& item);
ServerToolResultValue convert_web_fetch_result(const core::Json& content);
ServerToolResultValue convert_code_execution_result(const core::Json& content);
ServerToolResultValue convert_tool_search_result(const core::Json& content);
ServerToolResultValue convert_advisor_result(const core::Json& content);
// The raw content for the bash and text-editor kinds, the conversion of the kind otherwise.
ServerToolResultValue convert_server_tool_result(ServerToolResultKind kind, const core::Json& content);

// Sets "stopReason" unless the value is absent or null.
core::Json insert_stop_reason(core::Json object, const core::Json* value);

// The name a result of this kind is reported under: the caller's name for
// the kind's tool, else its wire name.
std::string server_tool_result_name(ServerToolResultKind kind, const ProviderToolNames& names);

// {"type": ..., "toolName": ...} of one tool-search reference.
core::Json anthropic_tool_reference(const core::Json& reference);

// A web-search result as a source, numbered from the process-wide counter
// that streamed and complete answers share.
core::OutputContent::Source anthropic_web_search_source(const core::Json& result);
std::uint64_t next_anthropic_source_id();

// ---------------------------------------------------------------------------
// Content

// Never fails; only advances the source counter.
std::vector<core::OutputContent> convert_anthropic_content_blocks(std::span<const ContentBlock> blocks,
                                                                  const ProviderToolNames& names);

// {"anthropic": {"type": "mcp-tool-use", "serverName": ...}}, the metadata of
// MCP calls and results, which the request conversion reads back.
core::Json anthropic_mcp_metadata(const std::string& server_name);

}  // namespace drelvo::providers::anthropic
