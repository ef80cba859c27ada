// StreamTextResultAggregated: the document `consume_stream_text` returns
// after draining a stream into one result.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/generated_tool_call.hpp"
#include "core/model/prompt.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/usage.hpp"
#include "core/model/warning.hpp"
#include "core/results/result_entries.hpp"

namespace drelvo::core {

class JsonWriter;

struct StreamTextResultAggregated {
  std::string text;
  std::vector<ReasoningEntry> reasoning;
  std::string reasoning_text;
  std::vector<GeneratedToolCall> tool_calls;
  std::vector<SourceEntry> sources;
  std::vector<GeneratedFile> files;
  FinishReason finish_reason;
  std::optional<std::string> raw_finish_reason;
  Usage usage;
  Usage total_usage;
  std::vector<Warning> warnings;
  std::optional<Json> provider_metadata;
  std::optional<ResponseMetadata> response;  // id, timestamp and model_id, or null
  std::vector<ModelMessage> response_messages;
};

// Fourteen keys, none left out; absent values as null.
void write_json(JsonWriter& w, const StreamTextResultAggregated& result);
std::string serialize_stream_text_result_aggregated(const StreamTextResultAggregated& result);

}  // namespace drelvo::core
