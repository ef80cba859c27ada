// CallOptions: the settings of one model call with the prompt in standard
// form, as `do_generate` and `do_stream` receive them, plus what the call
// carries outside its JSON form (call id, recording handle, cancellation).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/prompt.hpp"
#include "core/model/reasoning_effort.hpp"
#include "core/model/response_format.hpp"
#include "core/model/timeout_configuration.hpp"
#include "core/model/tool.hpp"
#include "core/recording/recorder.hpp"

namespace drelvo::core {

struct CallOptions {
  std::vector<LanguageModelPromptMessage> prompt;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<double> top_p;
  std::optional<double> top_k;  // a float like the other sampling settings
  std::optional<double> presence_penalty;
  std::optional<double> frequency_penalty;
  std::optional<ResponseFormat> response_format;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<Tool>> tools;
  ToolChoice tool_choice;  // "auto" unless the caller chose
  std::optional<StringMap<std::string>> headers;
  std::optional<StringMap<Json>> provider_options;
  std::optional<ReasoningEffort> reasoning;
  std::optional<Json> body_overrides;
  std::optional<std::uint32_t> max_retries;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<std::string> session_id;
  std::optional<bool> include_raw_chunks;

  // Not in the JSON form.
  std::optional<std::string> call_id;
  std::optional<RecordingHandle> recording;
  std::optional<CancelSignal> cancel_signal;
  // The messages at the head of `prompt` that the call's instructions made:
  // an error names a message by its place in the prompt the caller wrote.
  std::uint32_t instruction_messages = 0;
};

// The JSON value that recordings keep: every setting, null when absent,
// except "session_id", which is left out when there is none.
Json call_options_to_value(const CallOptions& options);

}  // namespace drelvo::core
