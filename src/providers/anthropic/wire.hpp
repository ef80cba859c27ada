// The records a Messages service answers with: the body of a complete
// response, its usage, and the content blocks that both the response and a
// stream's "content_block_start" carry. Read in one pass over the body text;
// failures are the JSON reader's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {
class JsonReader;
}

namespace drelvo::providers::anthropic {

struct OutputTokenDetails {
  std::optional<std::uint32_t> thinking_tokens;
};

struct AnthropicUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<OutputTokenDetails> output_tokens_details;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
};

// The seven kinds of result of a tool the service ran; one shape for all.
enum class ServerToolResultKind : std::uint8_t {
  WebSearch,
  WebFetch,
  CodeExecution,
  BashCodeExecution,
  TextEditorCodeExecution,
  ToolSearch,
  Advisor,
};

struct ContentBlock {
  struct Text {
    std::string text;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    core::Json input;
  };
  struct Thinking {
    std::string thinking;
    std::optional<std::string> signature;
  };
  struct ServerToolUse {
    std::string id;
    std::string name;
    core::Json input;
  };
  struct ServerToolResult {
    ServerToolResultKind kind = ServerToolResultKind::WebSearch;
    std::string tool_use_id;
    core::Json content;
  };
  struct McpToolUse {
    std::string id;
    std::string name;
    core::Json input;
    std::string server_name;
  };
  struct McpToolResult {
    std::string tool_use_id;
    core::Json content;
    std::optional<bool> is_error;
  };
  struct RedactedThinking {
    core::Json data;
  };
  struct Other {};

  using Kind = std::variant<Text, ToolUse, Thinking, ServerToolUse, ServerToolResult, McpToolUse, McpToolResult,
                            RedactedThinking, Other>;
  Kind value;
};

// The block kinds by their "type" tag, in the tag order of the wire format.
enum class ContentBlockTag : std::uint8_t {
  Text,
  ToolUse,
  Thinking,
  ServerToolUse,
  WebSearchToolResult,
  WebFetchToolResult,
  CodeExecutionToolResult,
  BashCodeExecutionToolResult,
  TextEditorCodeExecutionToolResult,
  ToolSearchToolResult,
  AdvisorToolResult,
  McpToolUse,
  McpToolResult,
  RedactedThinking,
  Other,
};
// Never fails: any text outside the fourteen tags gives `Other`.
ContentBlockTag visit_content_block_tag(std::string_view tag);

struct AnthropicResponse {
  std::string id;
  std::string model;  // empty when absent
  std::vector<ContentBlock> content;
  std::optional<std::string> stop_reason;
  AnthropicUsage usage;
  std::optional<core::Json> context_management;
};

// Throws core::JsonReadError: syntax errors for malformed text, data errors
// for well-formed JSON of the wrong shape.
AnthropicResponse parse_anthropic_response(std::string_view body);

// The "type" member of an object buffered member by member: present once,
// and a string. Throws core::JsonReadError otherwise.
std::string_view type_tag(std::span<const std::pair<std::string, core::Json>> members);

// A block from its members in document order (repeated names kept, so that
// they fail), as a stream event reader buffers them.
ContentBlock content_block_from_members(std::span<const std::pair<std::string, core::Json>> members);
// A block from a buffered value (a repeated name is already collapsed there).
ContentBlock deserialize_content_block(const core::Json& value);

// The reader hooks the record tables use, from text and from values.
void read_json(core::JsonReader& r, ContentBlock& out);
void read_json(core::JsonReader& r, AnthropicUsage& out);
void read_json(core::JsonReader& r, OutputTokenDetails& out);
void from_json_value(const core::Json& v, ContentBlock& out);
void from_json_value(const core::Json& v, AnthropicUsage& out);
void from_json_value(const core::Json& v, OutputTokenDetails& out);

// All five keys in order, absent counts as null.
core::Json serialize_anthropic_usage(const AnthropicUsage& usage);
core::Json serialize_output_token_details(const OutputTokenDetails& details);

}  // namespace drelvo::providers::anthropic
