#include "providers/openai/wire.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::providers::openai {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;
using common::read_json;

namespace {

constexpr FieldInfo kPromptDetailsFields[] = {
    defaulted<&PromptTokensDetails::cached_tokens>("cached_tokens"),
    core::aliased(defaulted<&PromptTokensDetails::cache_write_tokens>("cache_write_tokens"),
                  "cache_creation_input_tokens"),
};
constexpr RecordInfo kPromptDetails{"struct PromptTokensDetails", kPromptDetailsFields};

constexpr FieldInfo kCompletionDetailsFields[] = {
    defaulted<&CompletionTokensDetails::reasoning_tokens>("reasoning_tokens"),
    defaulted<&CompletionTokensDetails::accepted_prediction_tokens>("accepted_prediction_tokens"),
    defaulted<&CompletionTokensDetails::rejected_prediction_tokens>("rejected_prediction_tokens"),
};
constexpr RecordInfo kCompletionDetails{"struct CompletionTokensDetails", kCompletionDetailsFields};

constexpr FieldInfo kUsageFields[] = {
    defaulted<&UsageResponse::prompt_tokens>("prompt_tokens"),
    defaulted<&UsageResponse::completion_tokens>("completion_tokens"),
    defaulted<&UsageResponse::total_tokens>("total_tokens"),
    defaulted<&UsageResponse::cached_tokens>("cached_tokens"),
    defaulted<&UsageResponse::prompt_tokens_details>("prompt_tokens_details"),
    defaulted<&UsageResponse::completion_tokens_details>("completion_tokens_details"),
};
constexpr RecordInfo kUsage{"struct UsageResponse", kUsageFields};

constexpr FieldInfo kFunctionCallFields[] = {
    required<&FunctionCallResponse::name>("name"),
    defaulted<&FunctionCallResponse::arguments>("arguments"),
};
constexpr RecordInfo kFunctionCall{"struct FunctionCallResponse", kFunctionCallFields};

constexpr FieldInfo kToolCallFields[] = {
    required<&ToolCallResponse::id>("id"),
    required<&ToolCallResponse::function>("function"),
};
constexpr RecordInfo kToolCall{"struct ToolCallResponse", kToolCallFields};

constexpr FieldInfo kMessageFields[] = {
    required<&MessageResponse::role>("role"),
    // Optional, but the array form must still reach it.
    core::optional<&MessageResponse::content>("content"),
    defaulted<&MessageResponse::reasoning>("reasoning"),
    defaulted<&MessageResponse::reasoning_content>("reasoning_content"),
    defaulted<&MessageResponse::tool_calls>("tool_calls"),
    defaulted<&MessageResponse::annotations>("annotations"),
    defaulted<&MessageResponse::refusal>("refusal"),
};
constexpr RecordInfo kMessage{"struct MessageResponse", kMessageFields};

constexpr FieldInfo kChoiceFields[] = {
    required<&Choice::message>("message"),
    defaulted<&Choice::finish_reason>("finish_reason"),
    defaulted<&Choice::logprobs>("logprobs"),
};
constexpr RecordInfo kChoice{"struct Choice", kChoiceFields};

constexpr FieldInfo kResponseFields[] = {
    required<&ChatCompletionResponse::id>("id"),
    required<&ChatCompletionResponse::model>("model"),
    defaulted<&ChatCompletionResponse::created>("created"),
    required<&ChatCompletionResponse::choices>("choices"),
    defaulted<&ChatCompletionResponse::usage>("usage"),
};
constexpr RecordInfo kResponse{"struct ChatCompletionResponse", kResponseFields};

constexpr FieldInfo kDeltaFunctionFields[] = {
    defaulted<&DeltaFunction::name>("name"),
    defaulted<&DeltaFunction::arguments>("arguments"),
};
constexpr RecordInfo kDeltaFunction{"struct DeltaFunction", kDeltaFunctionFields};

constexpr FieldInfo kDeltaToolCallFields[] = {
    defaulted<&DeltaToolCall::index>("index"),
    defaulted<&DeltaToolCall::id>("id"),
    defaulted<&DeltaToolCall::function>("function"),
};
constexpr RecordInfo kDeltaToolCall{"struct DeltaToolCall", kDeltaToolCallFields};

constexpr FieldInfo kDeltaFields[] = {
    defaulted<&Delta::content>("content"),
    defaulted<&Delta::reasoning>("reasoning"),
    defaulted<&Delta::reasoning_content>("reasoning_content"),
    defaulted<&Delta::tool_calls>("tool_calls"),
    defaulted<&Delta::annotations>("annotations"),
    defaulted<&Delta::refusal>("refusal"),
};
constexpr RecordInfo kDelta{"struct Delta", kDeltaFields};

constexpr FieldInfo kStreamChoiceFields[] = {
    defaulted<&StreamChoice::delta>("delta"),
    defaulted<&StreamChoice::finish_reason>("finish_reason"),
    defaulted<&StreamChoice::logprobs>("logprobs"),
    defaulted<&StreamChoice::index>("index"),
};
constexpr RecordInfo kStreamChoice{"struct StreamChoice", kStreamChoiceFields};

constexpr FieldInfo kXGroqFields[] = {defaulted<&XGroq::usage>("usage")};
constexpr RecordInfo kXGroq{"struct XGroq", kXGroqFields};

constexpr FieldInfo kChunkFields[] = {
    defaulted<&StreamChunk::object>("object"),
    defaulted<&StreamChunk::id>("id"),
    defaulted<&StreamChunk::model>("model"),
    defaulted<&StreamChunk::created>("created"),
    defaulted<&StreamChunk::choices>("choices"),
    defaulted<&StreamChunk::usage>("usage"),
    defaulted<&StreamChunk::x_groq>("x_groq"),
    defaulted<&StreamChunk::error>("error"),
};
constexpr RecordInfo kChunk{"struct StreamChunk", kChunkFields};

}  // namespace

void from_json_value(const Json& v, PromptTokensDetails& out) { common::wire_record_from_value(v, &out, kPromptDetails); }
void from_json_value(const Json& v, CompletionTokensDetails& out) {
  common::wire_record_from_value(v, &out, kCompletionDetails);
}
void from_json_value(const Json& v, UsageResponse& out) { common::wire_record_from_value(v, &out, kUsage); }
void from_json_value(const Json& v, FunctionCallResponse& out) { common::wire_record_from_value(v, &out, kFunctionCall); }
void from_json_value(const Json& v, ToolCallResponse& out) { common::wire_record_from_value(v, &out, kToolCall); }
void from_json_value(const Json& v, MessageResponse& out) { common::wire_record_from_value(v, &out, kMessage); }
void from_json_value(const Json& v, Choice& out) { common::wire_record_from_value(v, &out, kChoice); }
void from_json_value(const Json& v, ChatCompletionResponse& out) { common::wire_record_from_value(v, &out, kResponse); }
void from_json_value(const Json& v, DeltaFunction& out) { common::wire_record_from_value(v, &out, kDeltaFunction); }
void from_json_value(const Json& v, DeltaToolCall& out) { common::wire_record_from_value(v, &out, kDeltaToolCall); }
void from_json_value(const Json& v, Delta& out) { common::wire_record_from_value(v, &out, kDelta); }
void from_json_value(const Json& v, StreamChoice& out) { common::wire_record_from_value(v, &out, kStreamChoice); }
void from_json_value(const Json& v, XGroq& out) { common::wire_record_from_value(v, &out, kXGroq); }
void from_json_value(const Json& v, StreamChunk& out) { common::wire_record_from_value(v, &out, kChunk); }

void read_json(core::JsonReader& r, PromptTokensDetails& out) { core::read_record(r, &out, kPromptDetails); }
void read_json(core::JsonReader& r, CompletionTokensDetails& out) { core::read_record(r, &out, kCompletionDetails); }
void read_json(core::JsonReader& r, UsageResponse& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, FunctionCallResponse& out) { core::read_record(r, &out, kFunctionCall); }
void read_json(core::JsonReader& r, ToolCallResponse& out) { core::read_record(r, &out, kToolCall); }
void read_json(core::JsonReader& r, MessageResponse& out) { core::read_record(r, &out, kMessage); }
void read_json(core::JsonReader& r, Choice& out) { core::read_record(r, &out, kChoice); }
void read_json(core::JsonReader& r, ChatCompletionResponse& out) { core::read_record(r, &out, kResponse); }
void read_json(core::JsonReader& r, DeltaFunction& out) { core::read_record(r, &out, kDeltaFunction); }
void read_json(core::JsonReader& r, DeltaToolCall& out) { core::read_record(r, &out, kDeltaToolCall); }
void read_json(core::JsonReader& r, Delta& out) { core::read_record(r, &out, kDelta); }
void read_json(core::JsonReader& r, StreamChoice& out) { core::read_record(r, &out, kStreamChoice); }
void read_json(core::JsonReader& r, XGroq& out) { core::read_record(r, &out, kXGroq); }
void read_json(core::JsonReader& r, StreamChunk& out) { core::read_record(r, &out, kChunk); }

ChatCompletionResponse parse_openai_chat_completion_response(std::string_view body) {
  return core::read_service_record<ChatCompletionResponse>(body);
}

StreamChunk parse_openai_stream_chunk(std::string_view data) { return core::read_service_record<StreamChunk>(data); }

ChatCompletionResponse openai_chat_completion_response_from_value(const Json& value) {
  ChatCompletionResponse out;
  from_json_value(value, out);
  return out;
}

StreamChunk openai_stream_chunk_from_value(const Json& value) {
  StreamChunk out;
  from_json_value(value, out);
  return out;
}

UsageResponse openai_usage_response_from_value(const Json& value) {
  UsageResponse out;
  from_json_value(value, out);
  return out;
}

}  // namespace drelvo::providers::openai
