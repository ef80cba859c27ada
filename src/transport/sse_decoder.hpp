// SseDecoder: cuts a response byte stream into server-sent events. Frames
// end at a blank line (LF LF, or CR LF CR LF when the buffer holds no LF LF),
// are checked as UTF-8 as a whole, and are parsed line by line; frames
// without data yield nothing. It knows nothing of JSON or of any service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
  // Stream: the display text of the byte stream's error.
  std::string message;

  std::string display() const;
};

struct SseEnd {
  bool operator==(const SseEnd&) const = default;
};

using SseItem = std::variant<SseEvent, SseError, SseEnd>;

// Appends the display text of `error` to `out`.
void fmt_sse_error(const SseError& error, std::string& out);

// Position and length (2 or 4) of the first frame delimiter.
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

 private:
  // A frame, an error or nothing from the bytes already buffered.
  std::optional<SseItem> take_buffered();
  std::optional<std::pair<std::size_t, std::size_t>> find_frame_end();
  void append(std::string_view bytes);

  ResponseByteStream inner_;
  std::size_t max_frame_size_;
  bool inner_done_ = false;
  // Bytes before `head_` are consumed; the scan offsets remember how far
  // each delimiter is known to be absent, so no byte is searched twice.
  std::string buffer_;
  std::size_t head_ = 0;
  std::size_t lf_scanned_ = 0;
  std::size_t crlf_scanned_ = 0;
  WakeupPtr wakeup_;
};

}  // namespace drelvo::transport
