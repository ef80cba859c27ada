/*
 * Maps the JSON of xAI chat answers and stream events onto plain records, and writes the usage
 * record back as JSON. A table for each record pairs JSON keys with struct members and marks which
 * must be present. Two sets of readers share these tables: from_json_value takes an already parsed
 * Json value, read_json pulls from a JsonReader. A key added to a table is therefore known to
 * both, while the usage writer at the end lists its keys by hand and must be changed along with
 * the table.
 */
#include "providers/xai/wire.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::providers::xai {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;
using common::read_json;

namespace {

// Optional members are "defaulted" to empty so that a short array form may
// end before them; null leaves them empty as well.
constexpr FieldInfo kPromptDetailsFields[] = {
    defaulted<&XaiPromptTokensDetails::text_tokens>("text_tokens"),
    defaulted<&XaiPromptTokensDetails::audio_tokens>("audio_tokens"),
    defaulted<&XaiPromptTokensDetails::image_tokens>("image_tokens"),
    defaulted<&XaiPromptTokensDetails::cached_tokens>("cached_tokens"),
};
// Both readers of this record go through this one RecordInfo, so they cannot disagree on which
// keys exist or which are required.
constexpr RecordInfo kPromptDetails{"struct XaiPromptTokensDetails", kPromptDetailsFields};

// The order of the entries matters for the array form, which gives values by position: [7, 0] sets
// reasoning_tokens to 7 and audio_tokens to 0 and leaves the rest empty. Moving an entry changes
// what such an array means.
constexpr FieldInfo kCompletionDetailsFields[] = {
    defaulted<&XaiCompletionTokensDetails::reasoning_tokens>("reasoning_tokens"),
    defaulted<&XaiCompletionTokensDetails::audio_tokens>("audio_tokens"),
    defaulted<&XaiCompletionTokensDetails::accepted_prediction_tokens>("accepted_prediction_tokens"),
    defaulted<&XaiCompletionTokensDetails::rejected_prediction_tokens>("rejected_prediction_tokens"),
};
constexpr RecordInfo kCompletionDetails{"struct XaiCompletionTokensDetails", kCompletionDetailsFields};

// No count is required, and a details object may be missing as a whole. An empty count means the
// service did not state it, which differs from a stated 0.
constexpr FieldInfo kUsageFields[] = {
    defaulted<&XaiUsageResponse::prompt_tokens>("prompt_tokens"),
    defaulted<&XaiUsageResponse::completion_tokens>("completion_tokens"),
    defaulted<&XaiUsageResponse::total_tokens>("total_tokens"),
    defaulted<&XaiUsageResponse::prompt_tokens_details>("prompt_tokens_details"),
    defaulted<&XaiUsageResponse::completion_tokens_details>("completion_tokens_details"),
};
constexpr RecordInfo kUsage{"struct XaiUsageResponse", kUsageFields};

// A complete call must carry both strings; an answer lacking either fails to read instead of
// yielding a call with an empty name. A string that holds malformed JSON as arguments still passes
// here.
constexpr FieldInfo kFunctionCallFields[] = {
    required<&XaiFunctionCallResponse::name>("name"),
    required<&XaiFunctionCallResponse::arguments>("arguments"),
};
constexpr RecordInfo kFunctionCall{"struct XaiFunctionCallResponse", kFunctionCallFields};

// The struct holds the id as a plain string, which could not tell a missing id from an empty one,
// so a missing id is an error.
constexpr FieldInfo kToolCallFields[] = {
    required<&XaiToolCallResponse::id>("id"),
    required<&XaiToolCallResponse::function>("function"),
};
constexpr RecordInfo kToolCall{"struct XaiToolCallResponse", kToolCallFields};

// Content may be missing or null, as in an answer made up of tool calls alone; role is the one
// member that must be there.
constexpr FieldInfo kMessageFields[] = {
    required<&XaiMessageResponse::role>("role"),
    defaulted<&XaiMessageResponse::content>("content"),
    defaulted<&XaiMessageResponse::reasoning_content>("reasoning_content"),
    defaulted<&XaiMessageResponse::tool_calls>("tool_calls"),
};
constexpr RecordInfo kMessage{"struct XaiMessageResponse", kMessageFields};

// A choice without a message fails, and so does one whose message lacks its role.
constexpr FieldInfo kChoiceFields[] = {
    required<&XaiChoice::message>("message"),
    defaulted<&XaiChoice::finish_reason>("finish_reason"),
};
constexpr RecordInfo kChoice{"struct XaiChoice", kChoiceFields};

// Nothing is required because the same record reads error bodies: one with just "code" and "error"
// fills those two and leaves choices empty. A successful read thus does not mean a successful
// answer; error and choices have to be looked at.
constexpr FieldInfo kResponseFields[] = {
    defaulted<&XaiChatResponse::id>("id"),
    defaulted<&XaiChatResponse::model>("model"),
    defaulted<&XaiChatResponse::created>("created"),
    defaulted<&XaiChatResponse::choices>("choices"),
    defaulted<&XaiChatResponse::usage>("usage"),
    defaulted<&XaiChatResponse::citations>("citations"),
    defaulted<&XaiChatResponse::code>("code"),
    defaulted<&XaiChatResponse::error>("error"),
};
constexpr RecordInfo kResponse{"struct XaiChatResponse", kResponseFields};

// Streamed calls arrive in pieces, so neither member is required here, unlike in
// kFunctionCallFields: a piece may bring just a further stretch of arguments.
constexpr FieldInfo kDeltaFunctionFields[] = {
    defaulted<&XaiDeltaFunction::name>("name"),
    defaulted<&XaiDeltaFunction::arguments>("arguments"),
};
constexpr RecordInfo kDeltaFunction{"struct XaiDeltaFunction", kDeltaFunctionFields};

// A later piece may come without an id, which leaves index to tell which call it continues. Either
// can be empty after reading.
constexpr FieldInfo kDeltaToolCallFields[] = {
    defaulted<&XaiDeltaToolCall::index>("index"),
    defaulted<&XaiDeltaToolCall::id>("id"),
    defaulted<&XaiDeltaToolCall::function>("function"),
};
constexpr RecordInfo kDeltaToolCall{"struct XaiDeltaToolCall", kDeltaToolCallFields};

// Role is optional here though required in a whole message, since a piece with more text need not
// repeat it.
constexpr FieldInfo kDeltaFields[] = {
    defaulted<&XaiDelta::role>("role"),
    defaulted<&XaiDelta::content>("content"),
    defaulted<&XaiDelta::reasoning_content>("reasoning_content"),
    defaulted<&XaiDelta::tool_calls>("tool_calls"),
};
constexpr RecordInfo kDelta{"struct XaiDelta", kDeltaFields};

// The delta is a plain struct, not an optional: a choice that brings just a finish_reason reads
// with a delta whose members are all empty.
constexpr FieldInfo kStreamChoiceFields[] = {
    defaulted<&XaiStreamChoice::delta>("delta"),
    defaulted<&XaiStreamChoice::finish_reason>("finish_reason"),
    defaulted<&XaiStreamChoice::index>("index"),
};
constexpr RecordInfo kStreamChoice{"struct XaiStreamChoice", kStreamChoiceFields};

// An event may carry usage, citations or an error without choices. Since choices is a plain vector
// here, a missing list and an empty one look the same, whereas XaiChatResponse keeps them apart.
constexpr FieldInfo kChunkFields[] = {
    defaulted<&XaiStreamChunk::id>("id"),
    defaulted<&XaiStreamChunk::model>("model"),
    defaulted<&XaiStreamChunk::created>("created"),
    defaulted<&XaiStreamChunk::choices>("choices"),
    defaulted<&XaiStreamChunk::usage>("usage"),
    defaulted<&XaiStreamChunk::citations>("citations"),
    defaulted<&XaiStreamChunk::error>("error"),
};
constexpr RecordInfo kChunk{"struct XaiStreamChunk", kChunkFields};

// A default Json is null, so an unknown count is written as null while a stated 0 stays 0.
Json count(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// A new record needs its table, its RecordInfo and an overload both here and in the read_json
// group below to be readable from a parsed value as well as from text.
void from_json_value(const Json& v, XaiPromptTokensDetails& out) {
  common::wire_record_from_value(v, &out, kPromptDetails);
}
void from_json_value(const Json& v, XaiCompletionTokensDetails& out) {
  common::wire_record_from_value(v, &out, kCompletionDetails);
}
void from_json_value(const Json& v, XaiUsageResponse& out) { common::wire_record_from_value(v, &out, kUsage); }
void from_json_value(const Json& v, XaiFunctionCallResponse& out) {
  common::wire_record_from_value(v, &out, kFunctionCall);
}
void from_json_value(const Json& v, XaiToolCallResponse& out) { common::wire_record_from_value(v, &out, kToolCall); }
void from_json_value(const Json& v, XaiMessageResponse& out) { common::wire_record_from_value(v, &out, kMessage); }
void from_json_value(const Json& v, XaiChoice& out) { common::wire_record_from_value(v, &out, kChoice); }
void from_json_value(const Json& v, XaiChatResponse& out) { common::wire_record_from_value(v, &out, kResponse); }
void from_json_value(const Json& v, XaiDeltaFunction& out) { common::wire_record_from_value(v, &out, kDeltaFunction); }
void from_json_value(const Json& v, XaiDeltaToolCall& out) { common::wire_record_from_value(v, &out, kDeltaToolCall); }
void from_json_value(const Json& v, XaiDelta& out) { common::wire_record_from_value(v, &out, kDelta); }
void from_json_value(const Json& v, XaiStreamChoice& out) { common::wire_record_from_value(v, &out, kStreamChoice); }
void from_json_value(const Json& v, XaiStreamChunk& out) { common::wire_record_from_value(v, &out, kChunk); }

void read_json(core::JsonReader& r, XaiPromptTokensDetails& out) { core::read_record(r, &out, kPromptDetails); }
void read_json(core::JsonReader& r, XaiCompletionTokensDetails& out) { core::read_record(r, &out, kCompletionDetails); }
void read_json(core::JsonReader& r, XaiUsageResponse& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, XaiFunctionCallResponse& out) { core::read_record(r, &out, kFunctionCall); }
void read_json(core::JsonReader& r, XaiToolCallResponse& out) { core::read_record(r, &out, kToolCall); }
void read_json(core::JsonReader& r, XaiMessageResponse& out) { core::read_record(r, &out, kMessage); }
void read_json(core::JsonReader& r, XaiChoice& out) { core::read_record(r, &out, kChoice); }
void read_json(core::JsonReader& r, XaiChatResponse& out) { core::read_record(r, &out, kResponse); }
void read_json(core::JsonReader& r, XaiDeltaFunction& out) { core::read_record(r, &out, kDeltaFunction); }
void read_json(core::JsonReader& r, XaiDeltaToolCall& out) { core::read_record(r, &out, kDeltaToolCall); }
void read_json(core::JsonReader& r, XaiDelta& out) { core::read_record(r, &out, kDelta); }
void read_json(core::JsonReader& r, XaiStreamChoice& out) { core::read_record(r, &out, kStreamChoice); }
void read_json(core::JsonReader& r, XaiStreamChunk& out) { core::read_record(r, &out, kChunk); }

// Meant for text that has not been parsed yet; a caller that already holds the Json uses
// xai_chat_response_from_value and avoids a second parse.
XaiChatResponse parse_xai_chat_response(std::string_view body) { return core::read_service_record<XaiChatResponse>(body); }

XaiStreamChunk parse_xai_stream_chunk(std::string_view data) { return core::read_service_record<XaiStreamChunk>(data); }

// The record starts with its optionals empty, so keys the value lacks stay empty. An exception
// leaves before the return, so a caller does not get a half-filled record.
XaiChatResponse xai_chat_response_from_value(const Json& value) {
  XaiChatResponse out;
  from_json_value(value, out);
  return out;
}

XaiStreamChunk xai_stream_chunk_from_value(const Json& value) {
  XaiStreamChunk out;
  from_json_value(value, out);
  return out;
}

// Keeps just the members the record names, and writes missing and null input alike as null. With
// prompt_tokens 12, completion_tokens 5 and nothing else, the result holds 12 and 5, then null for
// total_tokens and both details.
Json serialize_xai_usage_response(const XaiUsageResponse& usage) {
  Json out = Json::object();
  out["prompt_tokens"] = count(usage.prompt_tokens);
  out["completion_tokens"] = count(usage.completion_tokens);
  out["total_tokens"] = count(usage.total_tokens);
  if (const auto& d = usage.prompt_tokens_details) {
    // The braced list becomes a JSON object because each element is a pair that starts with a
    // string. Details that were present but empty give an object of four nulls.
    out["prompt_tokens_details"] = Json{{"text_tokens", count(d->text_tokens)},
                                        {"audio_tokens", count(d->audio_tokens)},
                                        {"image_tokens", count(d->image_tokens)},
                                        {"cached_tokens", count(d->cached_tokens)}};
  } else {
    // Details absent as a whole become a single null, which keeps them distinct from an object
    // with four null counts.
    out["prompt_tokens_details"] = Json();
  }
  if (const auto& d = usage.completion_tokens_details) {
    out["completion_tokens_details"] = Json{{"reasoning_tokens", count(d->reasoning_tokens)},
                                            {"audio_tokens", count(d->audio_tokens)},
                                            {"accepted_prediction_tokens", count(d->accepted_prediction_tokens)},
                                            {"rejected_prediction_tokens", count(d->rejected_prediction_tokens)}};
  } else {
    out["completion_tokens_details"] = Json();
  }
  return out;
}

}  // namespace drelvo::providers::xai
