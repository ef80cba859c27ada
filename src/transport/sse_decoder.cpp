#include "transport/sse_decoder.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace drelvo::transport {
namespace {

std::size_t find_lf_lf(const char* base, std::size_t from, std::size_t end) {
  while (from + 1 < end) {
    const void* hit = std::memchr(base + from, '\n', end - from - 1);
    if (!hit) return std::string_view::npos;
    std::size_t i = static_cast<const char*>(hit) - base;
    if (base[i + 1] == '\n') return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

std::size_t find_crlf_crlf(const char* base, std::size_t from, std::size_t end) {
  while (from + 3 < end) {
    const void* hit = std::memchr(base + from, '\r', end - from - 3);
    if (!hit) return std::string_view::npos;
    std::size_t i = static_cast<const char*>(hit) - base;
    if (std::memcmp(base + i, "\r\n\r\n", 4) == 0) return i;
    from = i + 1;
  }
  return std::string_view::npos;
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
  if (auto p = find_lf_lf(buffer.data(), 0, buffer.size()); p != std::string_view::npos) return std::pair{p, std::size_t{2}};
  if (auto p = find_crlf_crlf(buffer.data(), 0, buffer.size()); p != std::string_view::npos)
    return std::pair{p, std::size_t{4}};
  return std::nullopt;
}

ParsedSseFrame parse_sse_frame(std::string_view text) {
  ParsedSseFrame out;
  SseEvent& ev = out.event;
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
    if (line.empty()) continue;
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
          out.has_data = true;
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
    head_ = lf_scanned_ = crlf_scanned_ = 0;
  } else if (head_ > 0 && head_ * 2 >= buffer_.size()) {
    // Moving the rest to the front only once it is at most half of the
    // buffer keeps the cost per byte constant.
    buffer_.erase(0, head_);
    lf_scanned_ = lf_scanned_ > head_ ? lf_scanned_ - head_ : 0;
    crlf_scanned_ = crlf_scanned_ > head_ ? crlf_scanned_ - head_ : 0;
    head_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::pair<std::size_t, std::size_t>> SseDecoder::find_frame_end() {
  const std::size_t end = buffer_.size();
  std::size_t from = std::max(lf_scanned_, head_);
  if (auto p = find_lf_lf(buffer_.data(), from, end); p != std::string_view::npos) return std::pair{p, std::size_t{2}};
  // A trailing LF may pair with the next byte to arrive.
  lf_scanned_ = end > head_ ? end - 1 : head_;
  from = std::max(crlf_scanned_, head_);
  if (auto p = find_crlf_crlf(buffer_.data(), from, end); p != std::string_view::npos)
    return std::pair{p, std::size_t{4}};
  crlf_scanned_ = end >= head_ + 3 ? end - 3 : head_;
  return std::nullopt;
}

std::optional<SseItem> SseDecoder::take_buffered() {
  while (auto found = find_frame_end()) {
    const auto [p, d] = *found;
    const std::size_t frame_len = p - head_;
    const std::string_view frame(buffer_.data() + head_, frame_len);
    head_ = p + d;
    if (frame_len > max_frame_size_) return SseItem{SseError{SseError::Kind::FrameTooLarge, {}, {}, {}}};
    if (auto bad = core::check_utf8(frame)) {
      return SseItem{SseError{SseError::Kind::Utf8, std::string(frame), *bad, {}}};
    }
    auto parsed = parse_sse_frame(frame);
    if (parsed.has_data) return SseItem{std::move(parsed.event)};
  }
  if (buffer_.size() - head_ > max_frame_size_) {
    buffer_.clear();
    head_ = lf_scanned_ = crlf_scanned_ = 0;
    return SseItem{SseError{SseError::Kind::FrameTooLarge, {}, {}, {}}};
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
      return SseItem{SseError{SseError::Kind::Stream, {}, {}, error->display()}};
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
