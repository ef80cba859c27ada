// SseDecoder: cuts a response byte stream into server-sent events. Frames
// end at the first blank line (LF LF or CR LF CR LF, whichever starts
// first, so that how the bytes are chunked never changes the events), are
// checked as UTF-8 as a whole, and are parsed line by line; frames without
// data yield nothing. It knows nothing of JSON or of any service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "transport/byte_stream.hpp"

namespace drelvo::transport {

struct SseEvent {
  std::optional<std::string> event;
  std::string data;
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;

  bool operator==(const SseEvent&) const = default;
};

struct SseError {
  enum class Kind : std::uint8_t { Utf8, Stream, FrameTooLarge };
  Kind kind = Kind::Stream;
  // Utf8: the frame's bytes and where decoding failed.
  std::string frame;
  core::Utf8Error utf8;
  // Stream: the display text of the byte stream's error, and the error
  // itself, so that its kind (a time limit, a broken connection) survives.
  std::string message;
  std::optional<core::CoreError> cause;

  std::string display() const;
};

struct SseEnd {
  bool operator==(const SseEnd&) const = default;
};

using SseItem = std::variant<SseEvent, SseError, SseEnd>;

// Appends the display text of `error` to `out`.
void fmt_sse_error(const SseError& error, std::string& out);

// Position and length (2 or 4) of the delimiter that starts first.
std::optional<std::pair<std::size_t, std::size_t>> find_sse_frame_end(std::string_view buffer);

struct ParsedSseFrame {
  SseEvent event;
  bool has_data = false;
};
ParsedSseFrame parse_sse_frame(std::string_view frame);

class SseDecoder {
 public:
  static constexpr std::size_t kMaxFrameSize = 1'048'576;

  explicit SseDecoder(ResponseByteStream inner, std::size_t max_frame_size = kMaxFrameSize);
  SseDecoder(SseDecoder&&) noexcept = default;
  SseDecoder& operator=(SseDecoder&&) noexcept = default;

  // An item, or nothing when the byte stream has none ready (it then
  // notifies `wakeup`).
  std::optional<SseItem> poll_next(const WakeupPtr& wakeup);
  boost::asio::awaitable<SseItem> next();
  // See ByteSource::end_of_message.
  void end_of_message() { inner_.end_of_message(); }

 private:
  // A frame, an error or nothing from the bytes already buffered.
  std::optional<SseItem> take_buffered();
  std::optional<std::pair<std::size_t, std::size_t>> find_frame_end();
  void append(std::string_view bytes);

  ResponseByteStream inner_;
  std::size_t max_frame_size_;
  bool inner_done_ = false;
  // Bytes before `head_` are consumed; `scanned_` remembers how far no
  // delimiter can end, so no byte is searched twice.
  std::string buffer_;
  std::size_t head_ = 0;
  std::size_t scanned_ = 0;
  // Facts about the frame just found, and whether the bytes scanned before
  // it (in earlier calls) held any non-ASCII byte.
  bool single_line_ = false;
  bool frame_ascii_ = false;
  bool pending_non_ascii_ = false;
  WakeupPtr wakeup_;
};

}  // namespace drelvo::transport
