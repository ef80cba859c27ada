// The records of a Converse answer, the usage they carry and the map from
// the service's stop reasons to finish reasons. Pure functions; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"
#include "core/model/usage.hpp"

namespace drelvo::core {
class JsonReader;
}

namespace drelvo::providers::bedrock {

struct BedrockUsage {
  std::optional<std::uint32_t> inputTokens;
  std::optional<std::uint32_t> outputTokens;
  std::optional<std::uint32_t> totalTokens;
  std::optional<std::uint32_t> cacheReadInputTokens;
  std::optional<std::uint32_t> cacheWriteInputTokens;
};

struct BedrockToolUse {
  std::string toolUseId;
  std::string name;
  core::Json input;
};

// Normally exactly one member is set; that is not enforced.
struct BedrockContentBlock {
  std::optional<std::string> text;
  std::optional<BedrockToolUse> toolUse;
  // As received: "reasoningText" {text, signature} or "redactedContent"
  // (base64 bytes, the form real answers use for redacted reasoning).
  std::optional<core::Json> reasoningContent;
  // As received: {"content": [{"text"}], "citations": [...]}.
  std::optional<core::Json> citationsContent;
};

struct BedrockMessage {
  std::string role;
  std::vector<BedrockContentBlock> content;
};

struct BedrockOutput {
  std::optional<BedrockMessage> message;
};

struct BedrockConverseResponse {
  std::optional<BedrockOutput> output;
  std::optional<std::string> stopReason;
  std::optional<BedrockUsage> usage;
  std::optional<core::Json> additionalModelResponseFields;
  std::optional<core::Json> metrics;
};

// Throws core::JsonReadError (data-shape or syntax).
BedrockConverseResponse parse_bedrock_converse_response(std::string_view body);
// The "usage" member of a stream's metadata event. Throws core::JsonReadError.
BedrockUsage bedrock_usage_from_value(const core::Json& value);

// Input total is input + cache read + cache write, held at the u32 maximum.
core::Usage convert_bedrock_usage(const std::optional<BedrockUsage>& usage);
// All five keys in order, absent counts as null.
core::Json serialize_bedrock_usage(const BedrockUsage& usage);
// Exact, case-sensitive; the raw text is always the input.
core::FinishReason map_bedrock_finish_reason(std::string_view stop_reason);

// A citation ({"title", "source", "sourceContent", "location"}, in an
// answer's citationsContent block or a streamed citation delta) as a
// source: a web location gives a "url" source, any other a "document"
// source. Titled by "title", else by "source"; ids are `counter`'s decimal
// values, counting up.
core::OutputContent::Source bedrock_citation_source(const core::Json& citation, std::uint64_t& counter);

// The reader hooks the record tables use.
void read_json(core::JsonReader& r, BedrockUsage& out);
void read_json(core::JsonReader& r, BedrockToolUse& out);
void read_json(core::JsonReader& r, BedrockContentBlock& out);
void read_json(core::JsonReader& r, BedrockMessage& out);
void read_json(core::JsonReader& r, BedrockOutput& out);
void from_json_value(const core::Json& v, BedrockUsage& out);
void from_json_value(const core::Json& v, BedrockToolUse& out);
void from_json_value(const core::Json& v, BedrockContentBlock& out);
void from_json_value(const core::Json& v, BedrockMessage& out);
void from_json_value(const core::Json& v, BedrockOutput& out);

}  // namespace drelvo::providers::bedrock
