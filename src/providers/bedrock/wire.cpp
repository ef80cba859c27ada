/*
 * Reads a Converse answer into records and maps its usage, stop reason and citations to the core
 * model's types. Constant tables pair JSON keys with struct members, and the read_json and
 * from_json_value overloads run the same table over a reader or over an already parsed value. A
 * whole answer goes through parse_bedrock_converse_response, while the stream hands single values
 * to the usage, stop reason and citation functions. Nothing is kept between calls; the citation
 * counter belongs to the caller.
 */
#include "providers/bedrock/wire.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/model/saturating.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/wire_record.hpp"

namespace drelvo::providers::bedrock {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::required;

namespace {

// A count added here must also go into kRawUsageKeys, which serialize_bedrock_usage walks, or it
// is read but missing from the raw usage.
constexpr FieldInfo kUsageFields[] = {
    defaulted<&BedrockUsage::inputTokens>("inputTokens"),
    defaulted<&BedrockUsage::outputTokens>("outputTokens"),
    defaulted<&BedrockUsage::totalTokens>("totalTokens"),
    defaulted<&BedrockUsage::cacheReadInputTokens>("cacheReadInputTokens"),
    defaulted<&BedrockUsage::cacheWriteInputTokens>("cacheWriteInputTokens"),
};
constexpr RecordInfo kUsage{"struct BedrockUsage", kUsageFields};

constexpr FieldInfo kToolUseFields[] = {
    defaulted<&BedrockToolUse::toolUseId>("toolUseId"),
    defaulted<&BedrockToolUse::name>("name"),
    defaulted<&BedrockToolUse::input>("input"),
};
constexpr RecordInfo kToolUse{"struct BedrockToolUse", kToolUseFields};

constexpr FieldInfo kBlockFields[] = {
    defaulted<&BedrockContentBlock::text>("text"),
    defaulted<&BedrockContentBlock::toolUse>("toolUse"),
    defaulted<&BedrockContentBlock::reasoningContent>("reasoningContent"),
    defaulted<&BedrockContentBlock::citationsContent>("citationsContent"),
};
constexpr RecordInfo kBlock{"struct BedrockContentBlock", kBlockFields};

// The role is the only field in these tables marked required; the others are marked defaulted.
constexpr FieldInfo kMessageFields[] = {
    required<&BedrockMessage::role>("role"),
    defaulted<&BedrockMessage::content>("content"),
};
constexpr RecordInfo kMessage{"struct BedrockMessage", kMessageFields};

constexpr FieldInfo kOutputFields[] = {defaulted<&BedrockOutput::message>("message")};
constexpr RecordInfo kOutput{"struct BedrockOutput", kOutputFields};

constexpr FieldInfo kResponseFields[] = {
    defaulted<&BedrockConverseResponse::output>("output"),
    defaulted<&BedrockConverseResponse::stopReason>("stopReason"),
    defaulted<&BedrockConverseResponse::usage>("usage"),
    defaulted<&BedrockConverseResponse::additionalModelResponseFields>("additionalModelResponseFields"),
    defaulted<&BedrockConverseResponse::metrics>("metrics"),
};
constexpr RecordInfo kResponse{"struct BedrockConverseResponse", kResponseFields};

// The raw usage keys in their fixed order.
constexpr std::pair<std::string_view, std::optional<std::uint32_t> BedrockUsage::*> kRawUsageKeys[] = {
    {"inputTokens", &BedrockUsage::inputTokens},
    {"outputTokens", &BedrockUsage::outputTokens},
    {"totalTokens", &BedrockUsage::totalTokens},
    {"cacheReadInputTokens", &BedrockUsage::cacheReadInputTokens},
    {"cacheWriteInputTokens", &BedrockUsage::cacheWriteInputTokens},
};

struct StopReasonRow {
  std::string_view text;
  core::UnifiedFinishReason unified;
};
// Underscore and hyphen spellings are both listed because matching is exact. The texts must stay
// unique, since the lookup runs through all rows and the last match would win.
constexpr StopReasonRow kStopReasons[] = {
    {"end_turn", core::UnifiedFinishReason::Stop},
    {"stop_sequence", core::UnifiedFinishReason::Stop},
    {"stop", core::UnifiedFinishReason::Stop},
    {"max_tokens", core::UnifiedFinishReason::Length},
    {"length", core::UnifiedFinishReason::Length},
    {"tool_use", core::UnifiedFinishReason::ToolCalls},
    {"tool-calls", core::UnifiedFinishReason::ToolCalls},
    {"content_filtered", core::UnifiedFinishReason::ContentFilter},
    {"guardrail_intervened", core::UnifiedFinishReason::ContentFilter},
    {"content-filter", core::UnifiedFinishReason::ContentFilter},
    {"model_context_window_exceeded", core::UnifiedFinishReason::Length},
    {"malformed_model_output", core::UnifiedFinishReason::Error},
    {"malformed_tool_use", core::UnifiedFinishReason::Error},
};

}  // namespace

// These overloads serve the record types that nest inside another. Both forms take the same table,
// so a changed field reaches the reader and parsed values alike.
void read_json(core::JsonReader& r, BedrockUsage& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, BedrockToolUse& out) { core::read_record(r, &out, kToolUse); }
void read_json(core::JsonReader& r, BedrockContentBlock& out) { core::read_record(r, &out, kBlock); }
void read_json(core::JsonReader& r, BedrockMessage& out) { core::read_record(r, &out, kMessage); }
void read_json(core::JsonReader& r, BedrockOutput& out) { core::read_record(r, &out, kOutput); }
void from_json_value(const Json& v, BedrockUsage& out) { common::wire_record_from_value(v, &out, kUsage); }
void from_json_value(const Json& v, BedrockToolUse& out) { common::wire_record_from_value(v, &out, kToolUse); }
void from_json_value(const Json& v, BedrockContentBlock& out) { common::wire_record_from_value(v, &out, kBlock); }
void from_json_value(const Json& v, BedrockMessage& out) { common::wire_record_from_value(v, &out, kMessage); }
void from_json_value(const Json& v, BedrockOutput& out) { common::wire_record_from_value(v, &out, kOutput); }

BedrockConverseResponse parse_bedrock_converse_response(std::string_view body) {
  return core::read_service_document(body, [](core::JsonReader& r) {
    BedrockConverseResponse out;
    core::read_record(r, &out, kResponse);
    return out;
  });
}

BedrockUsage bedrock_usage_from_value(const Json& value) {
  BedrockUsage out;
  from_json_value(value, out);
  return out;
}

// An input count of 100 with 20 tokens read from the cache and 5 written to it gives a total of
// 125, no_cache 100, cache_read 20 and cache_write 5. Without usage the result is a default Usage
// and raw is not filled.
core::Usage convert_bedrock_usage(const std::optional<BedrockUsage>& usage) {
  core::Usage out;
  if (!usage) return out;
  // Cache counts are left out when no cache was used; an input or output
  // count left out stays unknown, with what is derived from it.
  const std::uint32_t cr = usage->cacheReadInputTokens.value_or(0);
  const std::uint32_t cw = usage->cacheWriteInputTokens.value_or(0);
  // Each addition saturates, so 4294967290 plus 10 stays at 4294967295 instead of wrapping to a
  // small total. A missing input count leaves the total unset even when cache counts are present.
  if (const auto i = usage->inputTokens) out.input_tokens.total = core::saturating_add(core::saturating_add(*i, cr), cw);
  out.input_tokens.no_cache = usage->inputTokens;
  out.input_tokens.cache_read = cr;
  out.input_tokens.cache_write = cw;
  // The record has a single output count, so total and text both take it and no reasoning share is
  // set.
  out.output_tokens.total = usage->outputTokens;
  out.output_tokens.text = usage->outputTokens;
  out.raw = serialize_bedrock_usage(*usage);
  return out;
}

Json serialize_bedrock_usage(const BedrockUsage& usage) {
  Json out = Json::object();
  for (const auto& [key, member] : kRawUsageKeys) {
    const auto& v = usage.*member;
    // An absent count becomes null, which keeps it distinct from a reported 0.
    out[std::string(key)] = v ? Json(*v) : Json();
  }
  return out;
}

// Starts from Other, which remains when no row matches: "end_turn" gives Stop, while "END_TURN"
// gives Other with its raw text kept.
core::FinishReason map_bedrock_finish_reason(std::string_view stop_reason) {
  core::FinishReason out{core::UnifiedFinishReason::Other, std::string(stop_reason)};
  for (const auto& row : kStopReasons) {
    if (row.text == stop_reason) out.unified = row.unified;
  }
  return out;
}

core::OutputContent::Source bedrock_citation_source(const Json& citation, std::uint64_t& counter) {
  const auto text_at = [](const Json* value, std::string_view key) -> std::optional<std::string> {
    const Json* member = value ? common::json_member(*value, key) : nullptr;
    if (member && member->is_string()) return member->get<std::string>();
    return std::nullopt;
  };
  const Json* location = common::json_member(citation, "location");
  const Json* web = location ? common::json_member(*location, "web") : nullptr;
  core::OutputContent::Source source;
  // The id takes the counter's value before it steps: starting at 0, two citations get "0" and
  // "1". The caller must pass the same counter throughout an answer for the ids to stay unique.
  source.id = std::to_string(counter++);
  source.source_type = web ? "url" : "document";
  // A web location without a string "url" still makes a "url" source, with its url left without a
  // value.
  if (web) source.url = text_at(web, "url");
  source.title = text_at(&citation, "title");
  // Only a missing or non-string title falls back to "source"; an empty title is kept.
  if (!source.title) source.title = text_at(&citation, "source");
  return source;
}

}  // namespace drelvo::providers::bedrock
