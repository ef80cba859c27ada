// GenerateTextResult: the document `generate_text` returns. It holds the
// model's answer, written whole under "raw", and what the answer's content
// gives (text, tool calls, reasoning, sources, files, the response message),
// derived once when the result is made; every other member is the answer's
// own, read from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class GenerateTextResult {
 public:
  // No answer at all: every list empty, no response message.
  GenerateTextResult() = default;
  explicit GenerateTextResult(GenerateResult answer);

  // The answer's text items, joined.
  std::string_view text() const;
  const std::vector<GeneratedToolCall>& tool_calls() const { return held().tool_calls; }
  const FinishReason& finish_reason() const { return raw().finish_reason; }
  const std::optional<std::string>& raw_finish_reason() const { return raw().finish_reason.raw; }
  const Usage& usage() const { return raw().usage; }
  // The result of one model call: its total is its usage.
  const Usage& total_usage() const { return raw().usage; }
  const std::vector<Warning>& warnings() const { return raw().warnings; }
  const std::vector<ReasoningEntry>& reasoning() const { return held().reasoning; }
  std::string_view reasoning_text() const { return held().reasoning_text; }
  const std::vector<SourceEntry>& sources() const { return held().sources; }
  const std::vector<GeneratedFile>& files() const { return held().files; }
  // One assistant message holding the answer's items, their provider
  // metadata as provider options, so that the next turn can send
  // signatures and service-run parts back.
  const std::vector<ModelMessage>& response_messages() const { return held().response_messages; }
  const SharedJson& provider_metadata() const { return raw().provider_metadata; }
  // Written with id, timestamp and model_id only.
  const ResponseMetadata& response() const { return raw().response; }
  // The model's answer as it came.
  const GenerateResult& raw() const { return held().answer; }

 private:
  struct Held {
    Held() = default;
    explicit Held(GenerateResult a) : answer(std::move(a)) {}
    GenerateResult answer;
    std::string text;  // kept only when the answer is not one text item
    std::vector<GeneratedToolCall> tool_calls;
    std::vector<ReasoningEntry> reasoning;
    std::string reasoning_text;
    std::vector<SourceEntry> sources;
    std::vector<GeneratedFile> files;
    std::vector<ModelMessage> response_messages;
  };
  const Held& held() const { return held_ ? *held_ : kNoAnswer; }
  static const Held kNoAnswer;

  // Never changed once made: a copy of the result shares it, and the result
  // itself is small enough to pass through coroutine frames.
  std::shared_ptr<const Held> held_;
};

// Fifteen keys, none left out; absent values as null.
void write_json(JsonWriter& w, const GenerateTextResult& result);
// Appended to `out`.
void serialize_generate_text_result(const GenerateTextResult& result, std::string& out);
std::string serialize_generate_text_result(const GenerateTextResult& result);

}  // namespace drelvo::core
