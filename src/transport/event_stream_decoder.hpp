// EventStreamDecoder: cuts the AWS event-stream binary framing (length
// prelude, typed headers, payload, two CRC-32 checksums) into messages as
// bytes arrive. It knows nothing of what the payloads mean or of any
// service; a damaged or impossible frame is an error, never a silent end.
// A frame whose header block cannot be read is kept without its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drelvo::transport {

// One decoded message. The views point into the decoder's buffer and stay
// valid until the next call to `feed` or `next` on that decoder.
struct EventStreamFrameView {
  // The string-valued headers, in wire order; other value types are
  // read past.
  std::vector<std::pair<std::string_view, std::string_view>>* headers = nullptr;
  std::string_view payload;

  // The value of the last string header named `name`, if any.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view message_type() const { return header(":message-type").value_or(std::string_view{}); }
  std::string_view event_type() const { return header(":event-type").value_or(std::string_view{}); }
};

struct EventStreamError {
  enum class Kind : std::uint8_t {
    PreludeCrc,       // prelude checksum mismatch
    MessageCrc,       // message checksum mismatch
    TotalLength,      // total length below 16
    HeadersLength,    // header block longer than the frame or the limit
    PayloadLength,    // payload above the limit
    Truncated,        // the stream ended inside a frame
  };
  Kind kind = Kind::Truncated;
  std::string message;
};

class EventStreamDecoder {
 public:
  static constexpr std::size_t kMaxPayload = 24u * 1024 * 1024;
  static constexpr std::size_t kMaxHeaders = 128u * 1024;

  // Appends received bytes. Ignored after an error.
  void feed(std::string_view bytes);

  enum class Status : std::uint8_t { Frame, NeedMore, Error };
  // Decodes the next complete frame into `frame`. After an error every
  // call returns Error again; `error()` tells which.
  Status next(EventStreamFrameView& frame);

  // At the end of the stream, once `next` has returned NeedMore: nothing when the bytes ended on a frame
  // boundary, else the truncation (or the earlier) error.
  std::optional<EventStreamError> finish();

  const EventStreamError& error() const { return error_; }
  std::size_t buffered() const { return buffer_.size() - head_; }

 private:
  Status fail(EventStreamError::Kind kind, std::string message);
  // The string headers of the block [q, end); none when the block is bad.
  void read_headers(const char* q, const char* end);

  std::string buffer_;
  std::size_t head_ = 0;
  bool failed_ = false;
  EventStreamError error_;
  std::vector<std::pair<std::string_view, std::string_view>> headers_;
};

}  // namespace drelvo::transport
