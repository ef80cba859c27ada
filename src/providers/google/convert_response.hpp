// What a generateContent answer becomes: output items from a candidate's
// parts, sources from its grounding metadata, the shared usage and finish
// reason. The finish, usage and grounding mappings serve the stream reader
// as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"
#include "core/model/usage.hpp"
#include "providers/common/generated_id.hpp"
#include "providers/google/wire.hpp"

namespace drelvo::providers::google {

// Output counts thoughts with candidates; sums hold at the u32 maximum.
core::Usage convert_google_usage(const GoogleUsageMetadata& usage);

// Sources of "groundingChunks", numbered from `source_id_counter` ("0", "1",
// ...), which advances by one per source.
std::vector<core::OutputContent> extract_google_grounding_sources(const std::optional<core::Json>& grounding_metadata,
                                                                  std::uint64_t& source_id_counter);

// The numbering of one answer's blocks, alike blocking and streamed: each
// text or reasoning block, each call and each service-tool response takes
// the next number. A call without an id of the service's gets "call-" and a
// generated id, never the same in two answers, as the service's own are not.
class GoogleAnswerIds {
 public:
  std::string next_block_id() { return std::to_string(next_++); }
  // The service's id when `given`, else a generated one; it takes a number either way.
  std::string call_id(const std::string* given) {
    ++next_;
    return given ? *given : "call-" + common::generated_id();
  }
  // An item that takes a number but gets no id of its own.
  void skip() { ++next_; }

 private:
  std::uint64_t next_ = 0;
};

// A prompt the service blocked: "content-filter" with the "blockReason" as
// the raw reason, when the prompt feedback holds one.
std::optional<core::FinishReason> blocked_prompt_finish(const core::Json& prompt_feedback);

// `has_tool_calls` turns "STOP" into "tool-calls".
core::FinishReason map_google_finish_reason(std::string_view raw, bool has_tool_calls);

// Where the dialect is served. Answers read alike on both; the provider
// metadata's key differs, and Vertex AI's answers report their model
// version and date.
enum class GeminiHost : std::uint8_t { GeminiApi, Vertex };

// Provider metadata of the parts the service ran itself, which the request
// conversion reads to send them back as they came: code execution's call
// and result carry {"google": {"codeExecution": true}}, a service tool's
// {"google": {"serverToolCallId", "serverToolType"}}; each adds
// "thoughtSignature" when its part carries one.
inline constexpr const char* kCodeExecutionMetadataKey = "codeExecution";
core::Json code_execution_metadata(const std::string* signature);
core::Json server_tool_metadata(const std::string& id, const std::string& type, const std::string* signature);

struct GeminiCandidateContent {
  std::vector<core::OutputContent> content;
  bool function_call_seen = false;
};

// The items of a complete response's candidate in part order, then its
// grounding sources; both hosts answer alike. Never fails: parts of other
// shapes are skipped. Calls the service ran (code execution, service tools)
// are provider-executed and their results kept.
GeminiCandidateContent convert_gemini_candidate_content(const Candidate& candidate);

// What an answer reports beside its content, each the last value seen.
struct GoogleAnswerMetadata {
  std::optional<core::Json> prompt_feedback;
  std::optional<core::Json> grounding_metadata;
  std::optional<core::Json> url_context_metadata;
  std::optional<core::Json> safety_ratings;
  std::optional<core::Json> usage_metadata;
  std::optional<std::string> finish_message;
};

// {"google": {...}} or {"googleVertex": {...}} with all six members in
// their fixed order, null for what never came.
core::Json google_provider_metadata(GeminiHost host, GoogleAnswerMetadata metadata);

}  // namespace drelvo::providers::google
