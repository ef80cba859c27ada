// The options documents of speech generation and transcription, and the
// format of the audio pushed into a live transcription session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/file_data.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

struct SpeechCallOptions {
  std::string text;
  std::optional<std::string> voice;
  std::optional<std::string> output_format;
  std::optional<std::string> instructions;
  std::optional<double> speed;
  std::optional<std::string> language;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

struct TranscriptionCallOptions {
  FileData audio;
  std::string media_type;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

struct InputAudioFormat {
  std::string format_type;
  std::optional<std::uint32_t> rate;  // samples per second

  bool operator==(const InputAudioFormat&) const = default;
};

void read_json(JsonReader& r, SpeechCallOptions& out);
void read_json(JsonReader& r, TranscriptionCallOptions& out);
void read_json(JsonReader& r, InputAudioFormat& out);
void from_json_value(const Json& v, InputAudioFormat& out);
SpeechCallOptions parse_speech_call_options(std::string_view text);
TranscriptionCallOptions parse_transcription_call_options(std::string_view text);

}  // namespace drelvo::core
