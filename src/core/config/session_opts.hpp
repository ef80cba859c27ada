// The options document of `start_transcription_session`; the transcription
// model decides what an absent member means.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/media/audio_options.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

struct SessionOpts {
  std::optional<InputAudioFormat> input_audio_format;
  std::optional<StringMap<Json>> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<bool> include_raw_chunks;
  std::optional<TimeoutConfiguration> timeout;
};

void read_json(JsonReader& r, SessionOpts& out);
SessionOpts parse_session_opts(std::string_view text);

}  // namespace drelvo::core
