// The request and answer of a live transcription session: the caller's
// audio flows in through an `AudioChunkSource`, transcript parts flow out
// through a `TranscriptionPartStream`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/media/transcription_results.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/core_error.hpp"
#include "core/model/file_data.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

// The audio of a session, pulled one chunk at a time; nothing once every
// sender has gone, which ends the audio input.
class AudioChunkSource {
 public:
  virtual ~AudioChunkSource() = default;
  // Not called again before the previous call completed.
  virtual boost::asio::awaitable<std::optional<FileData>> next() = 0;
  // The reader will take nothing more: a waiting `next` ends with nothing,
  // and senders are no longer held back.
  virtual void stop() {}
};

using TranscriptionStreamItem = std::variant<TranscriptionStreamPart, CoreError>;

// The parts of a session: each `next` gives a part, or an error after which
// the stream ends, or nothing at the end. Destroying it closes the session.
class TranscriptionPartStream {
 public:
  virtual ~TranscriptionPartStream() = default;
  virtual boost::asio::awaitable<std::optional<TranscriptionStreamItem>> next() = 0;
};

struct TranscriptionStreamRequest {
  std::optional<TimeoutConfiguration> timeout;
  std::string format_type;
  std::optional<std::uint32_t> rate;  // samples per second
  std::unique_ptr<AudioChunkSource> audio;
  std::optional<StringMap<Json>> provider_options;
  std::optional<CancelSignal> cancel;
  std::optional<StringMap<std::string>> headers;
  bool include_raw_chunks = false;
};

struct TranscriptionStreamResult {
  std::optional<std::string> request_body;  // the session configuration as sent
  ResponseMetadata response;
  std::unique_ptr<TranscriptionPartStream> stream;
};

}  // namespace drelvo::core
