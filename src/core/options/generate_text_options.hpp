// GenerateTextOptions: the options document of the text-generation methods.
// Every setting may be absent; defaults are decided where a setting is used.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/reasoning_effort.hpp"
#include "core/model/response_format.hpp"
#include "core/model/timeout_configuration.hpp"
#include "core/model/tool.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

class JsonReader;

struct GenerateTextOptions {
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<double> temperature;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<double> top_p;
  std::optional<double> top_k;
  std::optional<double> presence_penalty;
  std::optional<double> frequency_penalty;
  std::optional<ResponseFormat> response_format;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<StringMap<std::string>> headers;
  std::optional<StringMap<Json>> provider_options;
  std::optional<ReasoningEffort> reasoning;
  std::optional<std::string> instructions;
  std::optional<Json> body_overrides;
  std::optional<std::uint32_t> max_retries;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<std::string> session_id;
  std::optional<bool> include_raw_chunks;

  // Never read from the document; the caller attaches it.
  std::optional<CancelSignal> cancel_signal;
  // Never read either: what the caller's text held that no setting reads,
  // given back at the head of the result's warnings.
  std::vector<Warning> warnings;
};

void read_json(JsonReader& r, GenerateTextOptions& out);
GenerateTextOptions deserialize_generate_text_options(JsonReader& r);
// The entry point for an options text (object or twenty-element array).
GenerateTextOptions parse_generate_text_options(std::string_view text);

}  // namespace drelvo::core
