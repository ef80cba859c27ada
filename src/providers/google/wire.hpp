// The records a generateContent service answers with: the body of a complete
// response (read in one pass over its text) and one streamed chunk (read
// from the already parsed value of its event). Shared by the Gemini API and
// Vertex AI; failures are the JSON reader's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {
class JsonReader;
}

namespace drelvo::providers::google {

// A candidate's "index": a signed 32-bit integer.
struct CandidateIndex {
  std::int32_t value = 0;
  bool operator==(const CandidateIndex&) const = default;
};

struct TokenDetail {
  std::optional<std::string> modality;
  std::optional<std::uint32_t> token_count;
};

struct GoogleUsageMetadata {
  std::optional<std::uint32_t> prompt_token_count;
  std::optional<std::uint32_t> candidates_token_count;
  std::optional<std::uint32_t> total_token_count;
  std::optional<std::uint32_t> cached_content_token_count;
  std::optional<std::uint32_t> thoughts_token_count;
  std::optional<std::string> traffic_type;
  std::optional<std::string> service_tier;
  std::optional<std::vector<TokenDetail>> prompt_tokens_details;
  std::optional<std::vector<TokenDetail>> candidates_tokens_details;
};

struct CandidateContent {
  std::optional<std::vector<core::Json>> parts;  // raw, probed by the content readers
  std::optional<std::string> role;
};

struct Candidate {
  std::optional<CandidateContent> content;
  std::optional<std::string> finish_reason;
  std::optional<std::string> finish_message;
  std::optional<std::vector<core::Json>> safety_ratings;
  std::optional<core::Json> grounding_metadata;
  std::optional<core::Json> url_context_metadata;
  std::optional<CandidateIndex> index;
};

struct GenerateContentResponse {
  std::optional<std::string> response_id;
  std::vector<Candidate> candidates;  // absent gives the empty list; null fails
  std::optional<GoogleUsageMetadata> usage_metadata;
  std::optional<core::Json> prompt_feedback;
  std::optional<std::string> model_version;
};

// One streamed chunk: like the response, but "candidates" is optional, and
// an event may carry the service's "error" instead.
struct StreamChunk {
  std::optional<std::string> response_id;
  std::optional<std::vector<Candidate>> candidates;
  std::optional<GoogleUsageMetadata> usage_metadata;
  std::optional<core::Json> prompt_feedback;
  std::optional<std::string> model_version;
  std::optional<core::Json> error;
};

// Throws core::JsonReadError: syntax errors for malformed text, data errors
// for well-formed JSON of the wrong shape.
GenerateContentResponse parse_generate_content_response(std::string_view body);

// One event's data text read in one pass, as the complete response is.
// Throws core::JsonReadError: syntax errors for malformed text, data errors
// for well-formed JSON of the wrong shape.
StreamChunk parse_gemini_stream_chunk(std::string_view data);

// Takes the event's value over (its members are moved out). Throws
// core::JsonReadError (data errors only: the value is already parsed).
StreamChunk gemini_stream_chunk_from_value(core::Json&& value);

// The reader hooks the record tables use, from text and from values.
void read_json(core::JsonReader& r, CandidateIndex& out);
void read_json(core::JsonReader& r, TokenDetail& out);
void read_json(core::JsonReader& r, GoogleUsageMetadata& out);
void read_json(core::JsonReader& r, CandidateContent& out);
void read_json(core::JsonReader& r, Candidate& out);
void from_json_value(const core::Json& v, CandidateIndex& out);
void from_json_value(const core::Json& v, TokenDetail& out);
void from_json_value(const core::Json& v, GoogleUsageMetadata& out);
void from_json_value(const core::Json& v, CandidateContent& out);
void from_json_value(const core::Json& v, Candidate& out);

// All nine keys in declaration order, null for what is absent.
core::Json serialize_google_usage_metadata(const GoogleUsageMetadata& usage);
core::Json serialize_token_detail(const TokenDetail& detail);

}  // namespace drelvo::providers::google
