// GenerateTextResult: the document `generate_text` returns, with the
// model's own answer under "raw".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/generate_result.hpp"
#include "core/model/generated_tool_call.hpp"
#include "core/model/prompt.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/usage.hpp"
#include "core/model/warning.hpp"
#include "core/results/result_entries.hpp"

namespace drelvo::core {

class JsonWriter;

struct GenerateTextResult {
  std::string text;
  std::vector<GeneratedToolCall> tool_calls;
  FinishReason finish_reason;
  Usage usage;
  std::vector<Warning> warnings;
  GenerateResult raw;
  std::vector<ReasoningEntry> reasoning;
  std::string reasoning_text;
  std::vector<SourceEntry> sources;
  std::vector<GeneratedFile> files;
  std::vector<ModelMessage> response_messages;
  std::optional<std::string> raw_finish_reason;
  SharedJson provider_metadata;
  ResponseMetadata response;  // id, timestamp and model_id
  Usage total_usage;
};

// The members of a result document, borrowed: a result written straight
// from a model's answer need not copy the parts it shares with `raw`.
struct GenerateTextResultView {
  std::string_view text;
  const std::vector<GeneratedToolCall>& tool_calls;
  const FinishReason& finish_reason;
  const Usage& usage;
  const std::vector<Warning>& warnings;
  const GenerateResult& raw;
  const std::vector<ReasoningEntry>& reasoning;
  std::string_view reasoning_text;
  const std::vector<SourceEntry>& sources;
  const std::vector<GeneratedFile>& files;
  // None: the one assistant message of an answer whose content is all
  // text, written from `raw.content`.
  const std::vector<ModelMessage>* response_messages;
  const std::optional<std::string>& raw_finish_reason;
  const SharedJson& provider_metadata;
  const ResponseMetadata& response;
  const Usage& total_usage;
};

// Fifteen keys, none left out; absent values as null.
void write_json(JsonWriter& w, const GenerateTextResultView& result);
void write_json(JsonWriter& w, const GenerateTextResult& result);
std::string serialize_generate_text_result(const GenerateTextResult& result);

}  // namespace drelvo::core
