/*
 * Turns generateContent answers into typed records by two routes, and turns usage counts back into
 * JSON. Text is read through the constexpr tables, which pair a JSON key with a member; an already
 * parsed value goes through the take functions, which match the same keys by hand and move members
 * out. Usage metadata uses its table on both routes. The routes must therefore agree: a key added
 * to the content, candidate or chunk table also needs a branch in the matching function.
 */
#include "providers/google/wire.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"

namespace drelvo::providers::google {

using core::defaulted;
using core::FieldInfo;
using core::Json;
using core::RecordInfo;

namespace {

constexpr FieldInfo kTokenDetailFields[] = {
    defaulted<&TokenDetail::modality>("modality"),
    defaulted<&TokenDetail::token_count>("tokenCount"),
};
constexpr RecordInfo kTokenDetail{"struct TokenDetail", kTokenDetailFields};

constexpr FieldInfo kUsageFields[] = {
    defaulted<&GoogleUsageMetadata::prompt_token_count>("promptTokenCount"),
    defaulted<&GoogleUsageMetadata::candidates_token_count>("candidatesTokenCount"),
    defaulted<&GoogleUsageMetadata::total_token_count>("totalTokenCount"),
    defaulted<&GoogleUsageMetadata::cached_content_token_count>("cachedContentTokenCount"),
    defaulted<&GoogleUsageMetadata::thoughts_token_count>("thoughtsTokenCount"),
    defaulted<&GoogleUsageMetadata::traffic_type>("trafficType"),
    defaulted<&GoogleUsageMetadata::service_tier>("serviceTier"),
    defaulted<&GoogleUsageMetadata::prompt_tokens_details>("promptTokensDetails"),
    defaulted<&GoogleUsageMetadata::candidates_tokens_details>("candidatesTokensDetails"),
};
constexpr RecordInfo kUsage{"struct GoogleUsageMetadata", kUsageFields};

constexpr FieldInfo kContentFields[] = {
    defaulted<&CandidateContent::parts>("parts"),
    defaulted<&CandidateContent::role>("role"),
};
constexpr RecordInfo kContent{"struct CandidateContent", kContentFields};

constexpr FieldInfo kCandidateFields[] = {
    defaulted<&Candidate::content>("content"),
    defaulted<&Candidate::finish_reason>("finishReason"),
    defaulted<&Candidate::finish_message>("finishMessage"),
    defaulted<&Candidate::safety_ratings>("safetyRatings"),
    defaulted<&Candidate::grounding_metadata>("groundingMetadata"),
    defaulted<&Candidate::url_context_metadata>("urlContextMetadata"),
    defaulted<&Candidate::index>("index"),
};
constexpr RecordInfo kCandidate{"struct Candidate", kCandidateFields};

// The table shares its keys with the chunk table, but here "candidates" is bound to a plain vector
// instead of an optional one, so the member's type decides how that key is read.
constexpr FieldInfo kResponseFields[] = {
    defaulted<&GenerateContentResponse::response_id>("responseId"),
    defaulted<&GenerateContentResponse::candidates>("candidates"),
    defaulted<&GenerateContentResponse::usage_metadata>("usageMetadata"),
    defaulted<&GenerateContentResponse::prompt_feedback>("promptFeedback"),
    defaulted<&GenerateContentResponse::model_version>("modelVersion"),
};
constexpr RecordInfo kResponse{"struct GenerateContentResponse", kResponseFields};

constexpr FieldInfo kChunkFields[] = {
    defaulted<&StreamChunk::response_id>("responseId"),
    defaulted<&StreamChunk::candidates>("candidates"),
    defaulted<&StreamChunk::usage_metadata>("usageMetadata"),
    defaulted<&StreamChunk::prompt_feedback>("promptFeedback"),
    defaulted<&StreamChunk::model_version>("modelVersion"),
    defaulted<&StreamChunk::error>("error"),
};
constexpr RecordInfo kChunk{"struct StreamChunk", kChunkFields};

// Both index readers fetch 64 bits first and narrow only after this check, so 2147483648 is
// reported as an invalid i32 instead of wrapping to -2147483648.
void check_index(std::int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) core::throw_invalid_value(core::found_signed(v), "i32");
}

// The value readers below move the large members (parts, raw metadata) out
// of the parsed event instead of copying them; only objects are accepted,
// the array form is refused.
void require_object(const Json& v, std::string_view expecting) {
  // Null is no object either, so it fails here; a caller that treats null as absent has to test
  // for it first, as take_candidate does for "content".
  if (!v.is_object()) core::throw_invalid_type(core::found_of(v), expecting);
}

// Null reads the same as a missing key. Otherwise the string's buffer is moved out, so the caller
// must not use the value's text afterwards.
std::optional<std::string> take_string(Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) core::throw_invalid_type(core::found_of(v), "a string");
  return std::move(v.get_ref<std::string&>());
}

// Any shape but null is accepted, because the member stays raw JSON for a later reader to
// interpret.
std::optional<Json> take_raw(Json& v) {
  if (v.is_null()) return std::nullopt;
  return std::move(v);
}

// Only a null in place of the whole list counts as absent. An empty array gives an engaged, empty
// list, and a null inside the array stays an element: [null, {}] yields two entries.
std::optional<std::vector<Json>> take_raw_list(Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) core::throw_invalid_type(core::found_of(v), "a sequence");
  std::vector<Json> out;
  out.reserve(v.size());
  for (auto& e : v) out.push_back(std::move(e));
  return out;
}

// Consumes its argument: after the call the parts and the role have been moved from. Keys other
// than these two are skipped without an error, so new fields from the service do not break
// reading.
CandidateContent take_content(Json& v) {
  require_object(v, kContent.expecting);
  CandidateContent out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    Json& member = it.value();
    if (key == "parts") out.parts = take_raw_list(member);
    else if (key == "role") out.role = take_string(member);
  }
  return out;
}

// Works like take_content one level up: it empties the members it recognises, ignores other keys
// and leaves the optionals of missing keys unset. A wrong type throws midway, when earlier members
// may already have been moved out of the value.
Candidate take_candidate(Json& v) {
  require_object(v, kCandidate.expecting);
  Candidate out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    Json& member = it.value();
    if (key == "content") {
      // take_content refuses null, so the test has to come before the call; a null "content" then
      // leaves the optional unset.
      if (!member.is_null()) out.content = take_content(member);
    } else if (key == "finishReason") {
      out.finish_reason = take_string(member);
    } else if (key == "finishMessage") {
      out.finish_message = take_string(member);
    } else if (key == "safetyRatings") {
      out.safety_ratings = take_raw_list(member);
    } else if (key == "groundingMetadata") {
      out.grounding_metadata = take_raw(member);
    } else if (key == "urlContextMetadata") {
      out.url_context_metadata = take_raw(member);
    } else if (key == "index") {
      // The index is a small number with nothing worth moving, so it goes through the generic
      // value reader, not a take function.
      core::from_json_value(member, out.index);
    }
  }
  return out;
}

}  // namespace

void read_json(core::JsonReader& r, CandidateIndex& out) {
  const std::int64_t v = r.read_i64();
  check_index(v);
  out.value = static_cast<std::int32_t>(v);
}
// Same range rule as the text reader above, applied to a parsed value. The output is written only
// after the check, so an out-of-range number leaves it unchanged.
void from_json_value(const Json& v, CandidateIndex& out) {
  std::int64_t i = 0;
  core::from_json_value(v, i);
  check_index(i);
  out.value = static_cast<std::int32_t>(i);
}

void read_json(core::JsonReader& r, TokenDetail& out) { core::read_record(r, &out, kTokenDetail); }
void read_json(core::JsonReader& r, GoogleUsageMetadata& out) { core::read_record(r, &out, kUsage); }
void read_json(core::JsonReader& r, CandidateContent& out) { core::read_record(r, &out, kContent); }
void read_json(core::JsonReader& r, Candidate& out) { core::read_record(r, &out, kCandidate); }

// Usage records and their details are small, so unlike content and candidates they are filled
// through their tables and nothing is moved from the source.
void from_json_value(const Json& v, TokenDetail& out) {
  require_object(v, kTokenDetail.expecting);
  core::record_from_value(v, &out, kTokenDetail);
}
void from_json_value(const Json& v, GoogleUsageMetadata& out) {
  require_object(v, kUsage.expecting);
  core::record_from_value(v, &out, kUsage);
}
// The take functions empty what they are given, and this source is const, so they work on a copy.
// Code that owns its value should call them directly to avoid that cost, as the stream chunk
// reader does for its candidates.
void from_json_value(const Json& v, CandidateContent& out) {
  Json copy = v;
  out = take_content(copy);
}
void from_json_value(const Json& v, Candidate& out) {
  Json copy = v;
  out = take_candidate(copy);
}

GenerateContentResponse parse_generate_content_response(std::string_view body) {
  return core::read_json_document(body, [](core::JsonReader& r) {
    GenerateContentResponse out;
    core::read_record(r, &out, kResponse);
    return out;
  });
}

StreamChunk parse_gemini_stream_chunk(std::string_view data) {
  return core::read_json_document(data, [](core::JsonReader& r) {
    StreamChunk out;
    core::read_record(r, &out, kChunk);
    return out;
  });
}

// The by-hand counterpart of the chunk table, for an event that has been parsed already. If it
// throws, the value may be partly emptied, so a caller that wants the original event for an error
// report has to keep it beforehand.
StreamChunk gemini_stream_chunk_from_value(Json&& value) {
  require_object(value, "struct StreamChunk");
  StreamChunk out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    Json& member = it.value();
    if (key == "responseId") {
      out.response_id = take_string(member);
    } else if (key == "candidates") {
      // Null leaves the list unset, while [] passes on to the emplace below and gives an engaged,
      // empty list; callers can tell the two apart.
      if (member.is_null()) continue;
      if (!member.is_array()) core::throw_invalid_type(core::found_of(member), "a sequence");
      auto& list = out.candidates.emplace();
      list.reserve(member.size());
      for (auto& c : member) list.push_back(take_candidate(c));
    } else if (key == "usageMetadata") {
      // The usage table reads this member from a const view, so it is left intact while its
      // neighbours are moved out.
      core::from_json_value(member, out.usage_metadata);
    } else if (key == "promptFeedback") {
      out.prompt_feedback = take_raw(member);
    } else if (key == "modelVersion") {
      out.model_version = take_string(member);
    } else if (key == "error") {
      out.error = take_raw(member);
    }
  }
  return out;
}

namespace {
// An unset count becomes null, but a count of 0 stays 0, because the test is on the optional and
// not on the number.
Json count(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(); }
Json text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
// Keeps absent and empty apart in the same way: no list gives null, an empty list gives [].
Json details(const std::optional<std::vector<TokenDetail>>& list) {
  if (!list) return Json();
  Json out = Json::array();
  for (const auto& d : *list) out.push_back(serialize_token_detail(d));
  return out;
}
}  // namespace

Json serialize_token_detail(const TokenDetail& detail) {
  Json out = Json::object();
  out["modality"] = text(detail.modality);
  out["tokenCount"] = count(detail.token_count);
  return out;
}

// Every key is written even when its value is unset, so the output has the same shape for each
// answer: usage with only a prompt count of 12 gives 12 for that key and null for the other eight.
Json serialize_google_usage_metadata(const GoogleUsageMetadata& usage) {
  Json out = Json::object();
  out["promptTokenCount"] = count(usage.prompt_token_count);
  out["candidatesTokenCount"] = count(usage.candidates_token_count);
  out["totalTokenCount"] = count(usage.total_token_count);
  out["cachedContentTokenCount"] = count(usage.cached_content_token_count);
  out["thoughtsTokenCount"] = count(usage.thoughts_token_count);
  out["trafficType"] = text(usage.traffic_type);
  out["serviceTier"] = text(usage.service_tier);
  out["promptTokensDetails"] = details(usage.prompt_tokens_details);
  out["candidatesTokensDetails"] = details(usage.candidates_tokens_details);
  return out;
}

}  // namespace drelvo::providers::google
