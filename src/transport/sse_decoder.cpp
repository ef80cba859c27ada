#include "transport/sse_decoder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace drelvo::transport {
namespace {

// Result of searching for the first frame delimiter: where it starts, its
// length, where the first LF met lies, and whether a byte at or above 0x80
// came before it.
struct DelimiterScan {
  std::size_t pos = std::string_view::npos;
  std::size_t len = 0;
  std::size_t first_lf = std::string_view::npos;
  bool non_ascii = false;
};

// Both delimiters end in an LF, so visiting the LFs in order finds the one
// that starts first: CR LF CR LF ending at an LF starts before an LF LF
// starting there, and one ending later cannot start earlier. Only bytes from
// `lo` on belong to the frame.
inline bool delimiter_at(const char* base, std::size_t lo, std::size_t k, std::size_t end, DelimiterScan& out) {
  if (out.first_lf == std::string_view::npos) out.first_lf = k;
  if (k >= lo + 3 && base[k - 1] == '\r' && base[k - 2] == '\n' && base[k - 3] == '\r') {
    out.pos = k - 3;
    out.len = 4;
    return true;
  }
  if (k + 1 < end && base[k + 1] == '\n') {
    out.pos = k;
    out.len = 2;
    return true;
  }
  return false;
}

// One pass finds the delimiter and notes non-ASCII bytes, so that frames of
// plain ASCII need no UTF-8 check of their own.
DelimiterScan scan_delimiter(const char* base, std::size_t lo, std::size_t from, std::size_t end) {
  DelimiterScan out;
  std::size_t i = from;
  unsigned high_seen = 0;
#ifdef __SSE2__
  // 32 bytes a step: one mask of LF positions, one of bytes >= 0x80.
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 32 <= end) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 16));
    std::uint32_t lf_mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf))) |
                            (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf))) << 16);
    const std::uint32_t hi_mask = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                                  (static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16);
    while (lf_mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(lf_mask));
      if (delimiter_at(base, lo, i + bit, end, out)) {
        out.non_ascii = high_seen != 0 || (hi_mask & ((std::uint32_t{1} << bit) - 1)) != 0;
        return out;
      }
      lf_mask &= lf_mask - 1;
    }
    high_seen |= hi_mask;
    i += 32;
  }
#endif
  for (; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(base[i]);
    if (c == '\n' && delimiter_at(base, lo, i, end, out)) break;
    high_seen |= c & 0x80;
  }
  out.non_ascii = high_seen != 0;
  return out;
}

std::optional<std::uint64_t> parse_retry(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, 10);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

bool starts_with(std::string_view line, std::string_view field) {
  return line.size() >= field.size() && std::memcmp(line.data(), field.data(), field.size()) == 0;
}

std::string_view field_value(std::string_view line, std::size_t name_len) {
  auto v = line.substr(name_len);
  if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_sse_frame_end(std::string_view buffer) {
  const auto scan = scan_delimiter(buffer.data(), 0, 0, buffer.size());
  if (scan.pos == std::string_view::npos) return std::nullopt;
  return std::pair{scan.pos, scan.len};
}

namespace {

void parse_line(std::string_view line, SseEvent& ev, bool& has_data) {
  if (line.empty()) return;
  switch (line.front()) {
    case 'd':
      if (starts_with(line, "data:")) {
        auto v = field_value(line, 5);
        if (ev.data.empty()) {
          ev.data.assign(v);
        } else {
          ev.data += '\n';
          ev.data.append(v);
        }
        has_data = true;
      }
      break;
    case 'e':
      if (starts_with(line, "event:")) ev.event = std::string(field_value(line, 6));
      break;
    case 'i':
      if (starts_with(line, "id:")) ev.id = std::string(field_value(line, 3));
      break;
    case 'r':
      if (starts_with(line, "retry:")) ev.retry = parse_retry(field_value(line, 6));
      break;
    default:
      break;
  }
}

}  // namespace

ParsedSseFrame parse_sse_frame(std::string_view text) {
  ParsedSseFrame out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string_view line;
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (nl) {
      std::size_t end = static_cast<const char*>(nl) - text.data();
      line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    } else {
      line = text.substr(pos);
      pos = text.size();
    }
    parse_line(line, out.event, out.has_data);
  }
  return out;
}

void fmt_sse_error(const SseError& error, std::string& out) {
  switch (error.kind) {
    case SseError::Kind::Utf8:
      out += "utf-8 decode error: ";
      if (error.utf8.error_len == 0) {
        out += "incomplete utf-8 byte sequence from index " + std::to_string(error.utf8.valid_up_to);
      } else {
        out += "invalid utf-8 sequence of " + std::to_string(error.utf8.error_len) + " bytes from index " +
               std::to_string(error.utf8.valid_up_to);
      }
      break;
    case SseError::Kind::Stream:
      out += "stream error: ";
      out += error.message;
      break;
    case SseError::Kind::FrameTooLarge:
      out += "SSE frame exceeded maximum allowed size";
      break;
  }
}

std::string SseError::display() const {
  std::string out;
  fmt_sse_error(*this, out);
  return out;
}

SseDecoder::SseDecoder(ResponseByteStream inner, std::size_t max_frame_size)
    : inner_(std::move(inner)), max_frame_size_(max_frame_size) {}

void SseDecoder::append(std::string_view bytes) {
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = scanned_ = 0;
  } else if (head_ > 0 && head_ * 2 >= buffer_.size()) {
    // Moving the rest to the front only once it is at most half of the
    // buffer keeps the cost per byte constant.
    buffer_.erase(0, head_);
    scanned_ = scanned_ > head_ ? scanned_ - head_ : 0;
    head_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::pair<std::size_t, std::size_t>> SseDecoder::find_frame_end() {
  const std::size_t end = buffer_.size();
  const std::size_t from = std::max(scanned_, head_);
  if (from == head_) pending_non_ascii_ = false;
  single_line_ = false;
  const auto scan = scan_delimiter(buffer_.data(), head_, from, end);
  frame_ascii_ = !pending_non_ascii_ && !scan.non_ascii;
  if (scan.pos != std::string_view::npos) {
    // Searched from the frame's start and no LF met before the delimiter:
    // the frame is one line.
    single_line_ = from == head_ && scan.first_lf >= scan.pos;
    return std::pair{scan.pos, scan.len};
  }
  pending_non_ascii_ = pending_non_ascii_ || scan.non_ascii;
  // A trailing LF may pair with the next byte to arrive; a CR LF CR LF
  // completed by a later LF is found from that LF.
  scanned_ = end > head_ ? end - 1 : head_;
  return std::nullopt;
}

std::optional<SseItem> SseDecoder::take_buffered() {
  while (auto found = find_frame_end()) {
    const auto [p, d] = *found;
    const std::size_t frame_len = p - head_;
    const std::string_view frame(buffer_.data() + head_, frame_len);
    head_ = p + d;
    if (frame_len > max_frame_size_) return SseItem{SseError{SseError::Kind::FrameTooLarge, {}, {}, {}, {}}};
    if (auto bad = frame_ascii_ ? std::nullopt : core::check_utf8(frame)) {
      return SseItem{SseError{SseError::Kind::Utf8, std::string(frame), *bad, {}, {}}};
    }
    if (single_line_) {
      // The whole frame is its one line, a trailing CR included, as the
      // general parse reads it; the event is parsed in place, in the item
      // handed out.
      std::optional<SseItem> item(std::in_place, std::in_place_type<SseEvent>);
      bool has_data = false;
      parse_line(frame, std::get<SseEvent>(*item), has_data);
      if (has_data) return item;
      continue;
    }
    auto parsed = parse_sse_frame(frame);
    if (parsed.has_data) return SseItem{std::move(parsed.event)};
  }
  if (buffer_.size() - head_ > max_frame_size_) {
    buffer_.clear();
    head_ = scanned_ = 0;
    return SseItem{SseError{SseError::Kind::FrameTooLarge, {}, {}, {}, {}}};
  }
  return std::nullopt;
}

std::optional<SseItem> SseDecoder::poll_next(const WakeupPtr& wakeup) {
  for (;;) {
    if (auto item = take_buffered()) return item;
    if (inner_done_) return SseItem{SseEnd{}};
    auto next = inner_.poll_next(wakeup);
    if (!next) return std::nullopt;
    if (auto* chunk = std::get_if<std::string>(&*next)) {
      append(*chunk);
    } else if (auto* error = std::get_if<core::CoreError>(&*next)) {
      std::string message = error->display();
      return SseItem{SseError{SseError::Kind::Stream, {}, {}, std::move(message), std::move(*error)}};
    } else {
      inner_done_ = true;
    }
  }
}

boost::asio::awaitable<SseItem> SseDecoder::next() {
  if (!wakeup_) wakeup_ = make_wakeup();
  for (;;) {
    if (auto item = poll_next(wakeup_)) co_return std::move(*item);
    co_await wakeup_->wait();
  }
}

}  // namespace drelvo::transport
