// Live transcription over the OpenAI realtime websocket: the URL and the
// "session.update" message that open a session, and the stream that sends
// the audio and turns the service's events into transcription parts. One
// session carries one utterance: the first "completed" event ends it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/transcription_stream.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/transcription_model.hpp"

namespace drelvo::providers::openai {

// "{base}/realtime?intent=transcription", with trailing slashes trimmed
// and an http(s) scheme turned into ws(s).
std::string realtime_transcription_url(std::string_view base_url);

// The "session.update" message as compact JSON text.
std::string realtime_session_update(std::string_view model_id, std::string_view format_type,
                                    std::optional<std::uint32_t> rate, const OpenAITranscriptionOptions& options);

// What one text message of the service adds to a session: its parts (a Raw
// part first when asked for), the error that ends the session, and whether
// the session ends with it. A message that is no JSON, or no event this
// session knows, adds nothing.
struct RealtimeEventItems {
  std::vector<core::TranscriptionStreamItem> items;
  bool ends = false;
};
RealtimeEventItems read_realtime_event(std::string_view text, bool include_raw_chunks,
                                       const std::optional<std::string>& language);

// Opens the websocket, sends the configuration and gives the stream without
// waiting for the service. The model id has been checked by the caller.
boost::asio::awaitable<core::TranscriptionStreamResult> open_realtime_transcription(
    const OpenAIModelSettings& settings, core::TranscriptionStreamRequest request);

}  // namespace drelvo::providers::openai
