// The records a Cohere v2 chat service answers with: the body of a blocking
// chat call and the data of each streamed event, read in one pass from
// their text by the shared record reader; and the raw-usage writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {
class JsonReader;
}

namespace drelvo::providers::cohere {

// Each count may be left out.
struct TokenPair {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};

// `cached_tokens`: the prompt tokens read from the service's cache (a
// number, written as a float by some answers).
struct UsageResponse {
  std::optional<TokenPair> billed_units;
  std::optional<TokenPair> tokens;
  std::optional<double> cached_tokens;
};

struct FunctionCallResponse {
  std::string name;
  std::string arguments;  // as the service wrote them
};

struct ToolCallResponse {
  std::string id;
  FunctionCallResponse function;
};

// One item of a message's content, tagged by "type".
struct ContentItem {
  struct Text {
    std::string text;
  };
  struct Thinking {
    std::string thinking;
  };
  std::variant<Text, Thinking> value;
};

struct MessageResponse {
  std::string role;
  std::optional<std::vector<ContentItem>> content;
  std::optional<std::string> tool_plan;
  std::optional<std::vector<ToolCallResponse>> tool_calls;
  std::optional<std::vector<core::Json>> citations;  // each kept whole
};

struct ChatResponse {
  std::optional<std::string> generation_id;  // older answers' name for the id
  MessageResponse message;
  std::string finish_reason;
  std::optional<UsageResponse> usage;
  std::optional<std::string> id;  // the v2 service's; wins over generation_id
};

// The streamed message: content and tool calls are whatever the event
// holds, read by the stream reader.
struct StreamMessage {
  std::optional<core::Json> content;
  std::optional<core::Json> tool_calls;
  std::optional<std::string> tool_plan;
  std::optional<std::string> role;
  std::optional<core::Json> citations;  // one citation in a "citation-start" event
};

struct StreamUsage {
  std::optional<TokenPair> tokens;
  std::optional<double> cached_tokens;
};

struct StreamDelta {
  std::optional<StreamMessage> message;
  std::optional<std::string> finish_reason;
  std::optional<StreamUsage> usage;
  // The service's own account of a generation that failed ("message-end").
  std::optional<std::string> error;
};

struct StreamEvent {
  std::string type;
  std::optional<std::uint32_t> index;
  std::optional<std::string> id;
  std::optional<StreamDelta> delta;
};

void read_json(core::JsonReader& r, TokenPair& out);
void read_json(core::JsonReader& r, UsageResponse& out);
void read_json(core::JsonReader& r, FunctionCallResponse& out);
void read_json(core::JsonReader& r, ToolCallResponse& out);
void read_json(core::JsonReader& r, ContentItem& out);
void read_json(core::JsonReader& r, MessageResponse& out);
void read_json(core::JsonReader& r, ChatResponse& out);
void read_json(core::JsonReader& r, StreamMessage& out);
void read_json(core::JsonReader& r, StreamUsage& out);
void read_json(core::JsonReader& r, StreamDelta& out);
void read_json(core::JsonReader& r, StreamEvent& out);
void from_json_value(const core::Json& v, TokenPair& out);
void from_json_value(const core::Json& v, UsageResponse& out);
void from_json_value(const core::Json& v, FunctionCallResponse& out);
void from_json_value(const core::Json& v, ToolCallResponse& out);
void from_json_value(const core::Json& v, ContentItem& out);
void from_json_value(const core::Json& v, MessageResponse& out);
void from_json_value(const core::Json& v, ChatResponse& out);
void from_json_value(const core::Json& v, StreamMessage& out);
void from_json_value(const core::Json& v, StreamUsage& out);
void from_json_value(const core::Json& v, StreamDelta& out);
void from_json_value(const core::Json& v, StreamEvent& out);

// The whole text must be one record. Throw core::JsonReadError.
ChatResponse parse_cohere_chat_response(std::string_view body);
StreamEvent parse_cohere_stream_event(std::string_view data);

// {"input_tokens": ..., "output_tokens": ...}
core::Json serialize_token_pair(const TokenPair& pair);

}  // namespace drelvo::providers::cohere
