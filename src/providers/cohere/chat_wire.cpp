/*
 * Reads Cohere's answers and stream events into typed records and writes token counts back to
 * JSON. A table per record lists its members and which are required, and two sets of overloads use
 * it: read_json from a text reader, from_json_value from an already parsed value. Sharing the
 * table keeps both ways in agreement, so a new member is added once. Content items are the
 * exception in form, since their "type" member first decides which record is read. The two parse
 * functions at the end are what the model and the stream reader call.
 */
#include "providers/cohere/chat_wire.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::providers::cohere {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;

namespace {

// Optional members are "defaulted" to none so that the array form may end
// before them; null gives none as well.
constexpr FieldInfo kTokenPairFields[] = {
    defaulted<&TokenPair::input_tokens>("input_tokens"),
    defaulted<&TokenPair::output_tokens>("output_tokens"),
};
// The order of a field table matters as well as its names, because the array form has no names to
// go by: [12] gives 12 input tokens and no output count.
constexpr RecordInfo kTokenPair{"struct TokenPair", kTokenPairFields};

// billed_units is read but plays no part in the reported usage, which is converted from tokens and
// cached_tokens.
constexpr FieldInfo kUsageFields[] = {
    defaulted<&UsageResponse::billed_units>("billed_units"),
    defaulted<&UsageResponse::tokens>("tokens"),
    defaulted<&UsageResponse::cached_tokens>("cached_tokens"),
};
constexpr RecordInfo kUsage{"struct UsageResponse", kUsageFields};

// Both are required, so a tool call lacking either makes the whole answer fail to read. The
// arguments are text that holds JSON; cohere_tool_call_input decodes them later, and text that
// won't parse is no error there.
constexpr FieldInfo kFunctionCallFields[] = {
    required<&FunctionCallResponse::name>("name"),
    required<&FunctionCallResponse::arguments>("arguments"),
};
constexpr RecordInfo kFunctionCall{"struct FunctionCallResponse", kFunctionCallFields};

constexpr FieldInfo kToolCallFields[] = {
    required<&ToolCallResponse::id>("id"),
    required<&ToolCallResponse::function>("function"),
};
constexpr RecordInfo kToolCall{"struct ToolCallResponse", kToolCallFields};

// The position of a tag is its kind number: "text" is 0 and "thinking" is 1. The alternatives of
// ContentItem's variant and the rows of kContentRecords must keep this same order, so a new kind
// has to be added to all three at the same place.
constexpr std::string_view kContentTags[] = {"text", "thinking"};
constexpr core::TagInfo kContentTag{"type", kContentTags, "internally tagged enum ContentItem"};
constexpr FieldInfo kTextFields[] = {required<&ContentItem::Text::text>("text")};
constexpr FieldInfo kThinkingFields[] = {required<&ContentItem::Thinking::thinking>("thinking")};
// Indexed by the kind number, so a swapped row would fill one alternative using the other's
// fields.
constexpr RecordInfo kContentRecords[] = {
    {"struct variant ContentItem::Text", kTextFields},
    {"struct variant ContentItem::Thinking", kThinkingFields},
};

// Only the role is required: an answer made of tool calls alone may have no content. The tool plan
// is read, but cohere_response_content makes no output of it.
constexpr FieldInfo kMessageFields[] = {
    required<&MessageResponse::role>("role"),
    defaulted<&MessageResponse::content>("content"),
    defaulted<&MessageResponse::tool_plan>("tool_plan"),
    defaulted<&MessageResponse::tool_calls>("tool_calls"),
    defaulted<&MessageResponse::citations>("citations"),
};
constexpr RecordInfo kMessage{"struct MessageResponse", kMessageFields};

// The two id names are separate fields, so an answer with both keeps both, and result_from_body
// chooses between them. Without a message or a finish reason the answer fails to read.
constexpr FieldInfo kResponseFields[] = {
    defaulted<&ChatResponse::generation_id>("generation_id"),
    required<&ChatResponse::message>("message"),
    required<&ChatResponse::finish_reason>("finish_reason"),
    defaulted<&ChatResponse::usage>("usage"),
    // The v2 service names it "id"; an answer may carry both names.
    defaulted<&ChatResponse::id>("id"),
};
constexpr RecordInfo kResponse{"struct ChatResponse", kResponseFields};

// Nothing is required, since each event brings only the piece it is about. Content, tool calls and
// citations stay raw JSON, and the stream handlers look up the members they need.
constexpr FieldInfo kStreamMessageFields[] = {
    defaulted<&StreamMessage::content>("content"),
    defaulted<&StreamMessage::tool_calls>("tool_calls"),
    defaulted<&StreamMessage::tool_plan>("tool_plan"),
    defaulted<&StreamMessage::role>("role"),
    defaulted<&StreamMessage::citations>("citations"),
};
constexpr RecordInfo kStreamMessage{"struct StreamMessage", kStreamMessageFields};

constexpr FieldInfo kStreamUsageFields[] = {defaulted<&StreamUsage::tokens>("tokens"),
                                            defaulted<&StreamUsage::cached_tokens>("cached_tokens")};
constexpr RecordInfo kStreamUsage{"struct StreamUsage", kStreamUsageFields};

// The finish reason, usage and error are taken from the "message-end" event; an error there makes
// the stream fail instead of finishing.
constexpr FieldInfo kStreamDeltaFields[] = {
    defaulted<&StreamDelta::message>("message"),
    defaulted<&StreamDelta::finish_reason>("finish_reason"),
    defaulted<&StreamDelta::usage>("usage"),
    defaulted<&StreamDelta::error>("error"),
};
constexpr RecordInfo kStreamDelta{"struct StreamDelta", kStreamDeltaFields};

// Only the type is required, which lets events of unknown types be read and then passed over. A
// content event without an index is treated as block 0 by the stream reader.
constexpr FieldInfo kStreamEventFields[] = {
    required<&StreamEvent::type>("type"),
    defaulted<&StreamEvent::index>("index"),
    defaulted<&StreamEvent::id>("id"),
    defaulted<&StreamEvent::delta>("delta"),
};
constexpr RecordInfo kStreamEvent{"struct StreamEvent", kStreamEventFields};

}  // namespace

// In each overload the table must belong to the type of out, since its entries are pointers to
// that struct's members.
void read_json(core::JsonReader& r, TokenPair& out) { core::read_record(r, &out, kTokenPair); }
void read_json(core::JsonReader& r, UsageResponse& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, FunctionCallResponse& out) { core::read_record(r, &out, kFunctionCall); }
void read_json(core::JsonReader& r, ToolCallResponse& out) { core::read_record(r, &out, kToolCall); }
void read_json(core::JsonReader& r, MessageResponse& out) { core::read_record(r, &out, kMessage); }
void read_json(core::JsonReader& r, ChatResponse& out) { core::read_record(r, &out, kResponse); }
void read_json(core::JsonReader& r, StreamMessage& out) { core::read_record(r, &out, kStreamMessage); }
void read_json(core::JsonReader& r, StreamUsage& out) { core::read_record(r, &out, kStreamUsage); }
void read_json(core::JsonReader& r, StreamDelta& out) { core::read_record(r, &out, kStreamDelta); }
void read_json(core::JsonReader& r, StreamEvent& out) { core::read_record(r, &out, kStreamEvent); }

// The order is fixed: the tag tells the kind, the variant is switched to that alternative, and
// only then are the fields read into its storage. For "thinking" the kind is 1, so the variant
// holds a Thinking before its text is filled in.
void read_json(core::JsonReader& r, ContentItem& out) {
  const core::TaggedBody body = core::read_tagged(r, kContentTag);
  core::emplace_kind(out.value, body.kind);
  core::record_from_tagged(body, core::kind_storage(out.value), kContentRecords[body.kind]);
}

void from_json_value(const Json& v, TokenPair& out) { core::record_from_value(v, &out, kTokenPair); }
void from_json_value(const Json& v, UsageResponse& out) { core::record_from_value(v, &out, kUsage); }
void from_json_value(const Json& v, FunctionCallResponse& out) { core::record_from_value(v, &out, kFunctionCall); }
void from_json_value(const Json& v, ToolCallResponse& out) { core::record_from_value(v, &out, kToolCall); }
void from_json_value(const Json& v, MessageResponse& out) { core::record_from_value(v, &out, kMessage); }
void from_json_value(const Json& v, ChatResponse& out) { core::record_from_value(v, &out, kResponse); }
void from_json_value(const Json& v, StreamMessage& out) { core::record_from_value(v, &out, kStreamMessage); }
void from_json_value(const Json& v, StreamUsage& out) { core::record_from_value(v, &out, kStreamUsage); }
void from_json_value(const Json& v, StreamDelta& out) { core::record_from_value(v, &out, kStreamDelta); }
void from_json_value(const Json& v, StreamEvent& out) { core::record_from_value(v, &out, kStreamEvent); }

// The same steps from a parsed value. Once emplace_kind has run, the variant's index equals the
// kind, so it can pick the record.
void from_json_value(const Json& v, ContentItem& out) {
  core::emplace_kind(out.value, core::tag_from_value(v, kContentTag));
  core::record_from_tagged_value(v, core::kind_storage(out.value), kContentRecords[out.value.index()]);
}

// A body that doesn't fit the record throws JsonReadError, which result_from_body turns into a
// CoreError.
ChatResponse parse_cohere_chat_response(std::string_view body) { return core::read_service_record<ChatResponse>(body); }

// Called once per event; on JsonReadError the stream reader fails the stream rather than skipping
// the event.
StreamEvent parse_cohere_stream_event(std::string_view data) { return core::read_service_record<StreamEvent>(data); }

// Gives the raw usage that is reported beside the converted counts. An absent count is left out,
// but a count of 0 is written, because the test is for presence and not for value: 12 input tokens
// and no output count give {"input_tokens":12}, and an empty pair gives {}.
Json serialize_token_pair(const TokenPair& pair) {
  Json out = Json::object();
  if (pair.input_tokens) out["input_tokens"] = *pair.input_tokens;
  if (pair.output_tokens) out["output_tokens"] = *pair.output_tokens;
  return out;
}

}  // namespace drelvo::providers::cohere
