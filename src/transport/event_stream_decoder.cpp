#include "transport/event_stream_decoder.hpp"

#include <string>

#include "transport/crc32.hpp"

namespace drelvo::transport {
namespace {

constexpr std::size_t kPrelude = 12;
constexpr std::size_t kMinFrame = 16;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

// Value sizes of the fixed-width header types; -1 for length-prefixed ones.
int fixed_value_size(unsigned type) {
  switch (type) {
    case 0:  // true
    case 1:  // false
      return 0;
    case 2:  // byte
      return 1;
    case 3:  // short
      return 2;
    case 4:  // integer
      return 4;
    case 5:  // long
    case 8:  // timestamp
      return 8;
    case 9:  // uuid
      return 16;
    case 6:  // byte array
    case 7:  // string
      return -1;
    default:
      return -2;
  }
}

}  // namespace

std::optional<std::string_view> EventStreamFrameView::header(std::string_view name) const {
  std::optional<std::string_view> out;
  if (!headers) return out;
  for (const auto& [n, v] : *headers) {
    if (n == name) out = v;
  }
  return out;
}

void EventStreamDecoder::feed(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  // Drop consumed bytes before growing, so the buffer holds about one frame
  // plus one read.
  if (head_ > 0 && (head_ == buffer_.size() || head_ >= buffer_.size() / 2)) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  buffer_.append(bytes);
}

EventStreamDecoder::Status EventStreamDecoder::fail(EventStreamError::Kind kind, std::string message) {
  failed_ = true;
  error_ = EventStreamError{kind, std::move(message)};
  return Status::Error;
}

EventStreamDecoder::Status EventStreamDecoder::next(EventStreamFrameView& frame) {
  using Kind = EventStreamError::Kind;
  if (failed_) return Status::Error;
  const std::size_t avail = buffer_.size() - head_;
  if (avail < kPrelude) return Status::NeedMore;
  const char* p = buffer_.data() + head_;

  // The lengths are trusted only once the prelude checksum holds, and never
  // beyond the limits, so a damaged prelude cannot make us wait for (or
  // buffer) gigabytes.
  const std::uint32_t prelude_crc = crc32_ieee({p, 8});
  if (prelude_crc != be32(p + 8)) return fail(Kind::PreludeCrc, "event stream prelude checksum mismatch");
  const std::size_t total = be32(p);
  const std::size_t headers_len = be32(p + 4);
  if (total < kMinFrame) {
    return fail(Kind::TotalLength, "event stream frame length " + std::to_string(total) + " is below 16");
  }
  if (headers_len > kMaxHeaders || headers_len > total - kMinFrame) {
    return fail(Kind::HeadersLength, "event stream headers length " + std::to_string(headers_len) +
                                         " does not fit frame length " + std::to_string(total));
  }
  if (total - kMinFrame - headers_len > kMaxPayload) {
    return fail(Kind::PayloadLength,
                "event stream payload of " + std::to_string(total - kMinFrame - headers_len) + " bytes is too large");
  }
  if (avail < total) return Status::NeedMore;

  const std::uint32_t message_crc = crc32_ieee({p + 8, total - 12}, prelude_crc);
  if (message_crc != be32(p + total - 4)) return fail(Kind::MessageCrc, "event stream message checksum mismatch");

  read_headers(p + kPrelude, p + kPrelude + headers_len);
  frame.headers = &headers_;
  frame.payload = std::string_view(p + kPrelude + headers_len, total - kMinFrame - headers_len);
  head_ += total;
  return Status::Frame;
}

// A header block that cannot be read (an unknown value type, a header
// running past the block) says nothing reliable: the frame keeps no
// headers, and its checksummed payload is still handed on.
void EventStreamDecoder::read_headers(const char* q, const char* const headers_end) {
  headers_.clear();
  while (q < headers_end) {
    const std::size_t name_len = static_cast<unsigned char>(*q);
    // Name, then the type byte.
    if (static_cast<std::size_t>(headers_end - q) < 2 + name_len) return headers_.clear();
    const std::string_view name(q + 1, name_len);
    const unsigned type = static_cast<unsigned char>(q[1 + name_len]);
    q += 2 + name_len;
    const int fixed = fixed_value_size(type);
    if (fixed == -2) return headers_.clear();
    std::size_t value_len = 0;
    if (fixed == -1) {
      if (headers_end - q < 2) return headers_.clear();
      value_len = be16(q);
      q += 2;
    } else {
      value_len = static_cast<std::size_t>(fixed);
    }
    if (static_cast<std::size_t>(headers_end - q) < value_len) return headers_.clear();
    if (type == 7) headers_.emplace_back(name, std::string_view(q, value_len));
    q += value_len;
  }
}

std::optional<EventStreamError> EventStreamDecoder::finish() {
  if (failed_) return error_;
  if (head_ == buffer_.size()) return std::nullopt;
  failed_ = true;
  error_ = EventStreamError{EventStreamError::Kind::Truncated, "event stream ended inside a frame"};
  return error_;
}

}  // namespace drelvo::transport
