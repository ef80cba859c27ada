/*
 * Maps the service's JSON onto the records of wire.hpp by means of tables. Each record has one
 * table that names its members, says whether they may be missing and binds them to their fields.
 * The read_json overloads fill a record from JSON text and the from_json_value overloads from a
 * parsed value, both by the same table, so the two ways agree on the members. Blocking answers
 * enter through parse_mistral_chat_completion_response and streamed events through
 * parse_mistral_stream_chunk. Only usage is written back to JSON, for the raw usage of a result.
 */
#include "providers/mistral/wire.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::mistral {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;
using common::read_json;  // the stream records, from their value

namespace {

// Optional members are "defaulted" to empty so that a short array form may
// end before them; null leaves them empty as well.
constexpr FieldInfo kPromptDetailsFields[] = {defaulted<&PromptTokensDetails::cached_tokens>("cached_tokens")};
constexpr RecordInfo kPromptDetails{"struct PromptTokensDetails", kPromptDetailsFields};

// Every count may be missing here; convert_mistral_usage decides what an absent one means.
constexpr FieldInfo kUsageFields[] = {
    defaulted<&UsageResponse::prompt_tokens>("prompt_tokens"),
    defaulted<&UsageResponse::completion_tokens>("completion_tokens"),
    defaulted<&UsageResponse::total_tokens>("total_tokens"),
    defaulted<&UsageResponse::num_cached_tokens>("num_cached_tokens"),
    defaulted<&UsageResponse::prompt_tokens_details>("prompt_tokens_details"),
    defaulted<&UsageResponse::prompt_token_details>("prompt_token_details"),
};
constexpr RecordInfo kUsage{"struct UsageResponse", kUsageFields};

// Tool-call arguments come as JSON text or, as the service's own type
// allows, as a JSON value, which is kept as its compact text.
void set_arguments(std::string& out, const Json& v) {
  // A JSON string is unwrapped and not encoded again, so the text {"a":1} sent as a string and the
  // object {"a": 1} both end as {"a":1}. Null becomes "".
  if (v.is_null()) out.clear();
  else out = v.is_string() ? v.get<std::string>() : core::to_json_text(v);
}

// Builds by hand the table entry for a member that takes a string or any other value. The member
// pointer is a template argument because the lambdas must capture nothing to fit a constant table.
template <auto Member>
constexpr FieldInfo arguments_field(core::Missing missing) {
  using C = typename core::detail::MemberOf<decltype(Member)>::Class;
  // The three functions read from text, read from a value and reset to "". Each casts the untyped
  // record to the class that owns Member, so the entry may only stand in that class's table.
  return FieldInfo{"arguments", missing,
                   [](core::JsonReader& r, void* o) { set_arguments(static_cast<C*>(o)->*Member, r.read_value()); },
                   [](const Json& v, void* o) { set_arguments(static_cast<C*>(o)->*Member, v); },
                   [](void* o) { (static_cast<C*>(o)->*Member).clear(); }};
}

// A complete call may leave its arguments out, which reads as "".
constexpr FieldInfo kFunctionCallFields[] = {
    required<&FunctionCallResponse::name>("name"),
    arguments_field<&FunctionCallResponse::arguments>(core::Missing::Default),
};
constexpr RecordInfo kFunctionCall{"struct FunctionCallResponse", kFunctionCallFields};

// The id may be absent; mistral_tool_call_id fills it in when the result is built.
constexpr FieldInfo kToolCallFields[] = {
    defaulted<&ToolCallResponse::id>("id"),
    required<&ToolCallResponse::function>("function"),
};
constexpr RecordInfo kToolCall{"struct ToolCallResponse", kToolCallFields};

// The content is kept as raw JSON, since it may be a string or a list of blocks; the
// mistral_message helpers sort that out later.
constexpr FieldInfo kMessageFields[] = {
    required<&MessageResponse::role>("role"),
    defaulted<&MessageResponse::content>("content"),
    defaulted<&MessageResponse::tool_calls>("tool_calls"),
};
constexpr RecordInfo kMessage{"struct MessageResponse", kMessageFields};

constexpr FieldInfo kChoiceFields[] = {
    required<&Choice::message>("message"),
    defaulted<&Choice::finish_reason>("finish_reason"),
};
constexpr RecordInfo kChoice{"struct Choice", kChoiceFields};

// Choices and usage must be there. An error body without them therefore fails to parse, and that
// failure leads mistral_chat_result_from_body to look for the service's error.
constexpr FieldInfo kResponseFields[] = {
    defaulted<&ChatCompletionResponse::id>("id"),
    defaulted<&ChatCompletionResponse::model>("model"),
    defaulted<&ChatCompletionResponse::created>("created"),
    required<&ChatCompletionResponse::choices>("choices"),
    required<&ChatCompletionResponse::usage>("usage"),
};
constexpr RecordInfo kResponse{"struct ChatCompletionResponse", kResponseFields};

// Unlike in a complete call, the arguments member must be present, and so must the name, even in a
// delta that continues a call. The name is used only where the call starts.
constexpr FieldInfo kDeltaFunctionFields[] = {
    required<&DeltaFunction::name>("name"),
    arguments_field<&DeltaFunction::arguments>(core::Missing::Required),
};
constexpr RecordInfo kDeltaFunction{"struct DeltaFunction", kDeltaFunctionFields};

// Neither id nor index is demanded, because continuing deltas lack the id; tool_call_delta takes a
// missing index as 0.
constexpr FieldInfo kDeltaToolCallFields[] = {
    defaulted<&DeltaToolCall::id>("id"),
    defaulted<&DeltaToolCall::index>("index"),
    required<&DeltaToolCall::function>("function"),
};
constexpr RecordInfo kDeltaToolCall{"struct DeltaToolCall", kDeltaToolCallFields};

constexpr FieldInfo kDeltaFields[] = {
    defaulted<&Delta::content>("content"),
    defaulted<&Delta::tool_calls>("tool_calls"),
};
constexpr RecordInfo kDelta{"struct Delta", kDeltaFields};

// A choice with only a finish reason is valid and reads as an empty delta.
constexpr FieldInfo kStreamChoiceFields[] = {
    defaulted<&StreamChoice::delta>("delta"),
    defaulted<&StreamChoice::finish_reason>("finish_reason"),
};
constexpr RecordInfo kStreamChoice{"struct StreamChoice", kStreamChoiceFields};

// Nothing is required, so that an event with only usage or only an error still parses and can be
// acted on.
constexpr FieldInfo kChunkFields[] = {
    defaulted<&StreamChunk::id>("id"),
    defaulted<&StreamChunk::model>("model"),
    defaulted<&StreamChunk::created>("created"),
    defaulted<&StreamChunk::choices>("choices"),
    defaulted<&StreamChunk::usage>("usage"),
    defaulted<&StreamChunk::error>("error"),
};
constexpr RecordInfo kChunk{"struct StreamChunk", kChunkFields};

// An absent count becomes null and not 0, which keeps "not reported" apart from a reported zero.
Json count(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(); }

// No details object gives null, while one without a count gives an object whose cached_tokens is
// null.
Json details(const std::optional<PromptTokensDetails>& d) {
  return d ? Json{{"cached_tokens", count(d->cached_tokens)}} : Json();
}

}  // namespace

// Each overload pairs a record with its own table. The table functions cast an untyped pointer, so
// a record given another record's table would have the wrong memory written.
void read_json(core::JsonReader& r, PromptTokensDetails& out) { core::read_record(r, &out, kPromptDetails); }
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
void read_json(core::JsonReader& r, StreamChunk& out) { core::read_record(r, &out, kChunk); }

// The same pairing for values already parsed; a new record needs an overload here as well as
// above.
void from_json_value(const Json& v, PromptTokensDetails& out) { common::wire_record_from_value(v, &out, kPromptDetails); }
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
void from_json_value(const Json& v, StreamChunk& out) { common::wire_record_from_value(v, &out, kChunk); }

ChatCompletionResponse parse_mistral_chat_completion_response(std::string_view body) {
  return core::read_service_record<ChatCompletionResponse>(body);
}

StreamChunk parse_mistral_stream_chunk(std::string_view data) { return core::read_service_record<StreamChunk>(data); }

// Starts from a fresh record, so no field of an earlier chunk can show through.
StreamChunk mistral_stream_chunk_from_value(const Json& value) {
  StreamChunk out;
  from_json_value(value, out);
  return out;
}

// Both spellings of the details are written as they came, without merging. Usage with only
// prompt_tokens 12 gives that count and five nulls.
Json serialize_mistral_usage_response(const UsageResponse& usage) {
  Json out = Json::object();
  out["prompt_tokens"] = count(usage.prompt_tokens);
  out["completion_tokens"] = count(usage.completion_tokens);
  out["total_tokens"] = count(usage.total_tokens);
  out["num_cached_tokens"] = count(usage.num_cached_tokens);
  out["prompt_tokens_details"] = details(usage.prompt_tokens_details);
  out["prompt_token_details"] = details(usage.prompt_token_details);
  return out;
}

}  // namespace drelvo::providers::mistral
