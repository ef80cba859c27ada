// The reader's strings: the fast scan, escapes and UTF-8 checking.
#include "core/json/json_reader.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelvo::core {

namespace {

// 1 for bytes that end the fast scan of a string body.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    for (int i = 0x80; i < 0x100; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

// The first byte from `p` on that ends the fast scan, or `end`: sixteen or
// eight bytes at a time, then one by one.
const unsigned char* scan_plain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, the bytes from 0x80 are below 0x20 too.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_cmplt_epi8(x, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      // The high bit of each byte that is a quote, a backslash, below 0x20 or
      // from 0x80; a borrow can mark bytes above a marked one, never below.
      const std::uint64_t stop =
          (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x - kOnes * 0x20) | x) & kHigh;
      if (stop) return p + (std::countr_zero(stop) >> 3);
      p += 8;
    }
  }
  while (p < end && !kStop.stop[*p]) ++p;
  return p;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Validates the UTF-8 sequence starting at text_[i] (a byte >= 0x80) and
// moves i past it; invalid bytes are a reading error, never passed on.
void JsonReader::check_utf8(std::size_t& i) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const unsigned char c = t[i];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    pos_ = i;
    fail_peek(JsonErrorCategory::Syntax, "invalid unicode code point");
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      pos_ = n;
      fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    }
    const unsigned char b = t[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      pos_ = i + k;
      fail_peek(JsonErrorCategory::Syntax, "invalid unicode code point");
    }
  }
  i += len;
}

unsigned JsonReader::hex4() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
  }
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[pos_++];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail_here(JsonErrorCategory::Syntax, "invalid escape");
    }
    v = v * 16 + d;
  }
  return v;
}

// After "\u": decodes one escape (joining a surrogate pair) into `out`, or
// only checks it when `out` is null.
void JsonReader::read_hex_escape(std::string* out) {
  std::uint32_t cp = hex4();
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail_unpaired_surrogate(cp);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    if (text_[pos_] != '\\') {
      ++pos_;
      fail_unpaired_surrogate(cp);
    }
    ++pos_;
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    if (text_[pos_] != 'u') {
      ++pos_;
      fail_unpaired_surrogate(cp);
    }
    ++pos_;
    const std::uint32_t lo = hex4();
    if (lo < 0xDC00 || lo > 0xDFFF) fail_unpaired_surrogate(cp);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  if (out) append_utf8(*out, cp);
}

// A string may not hold half of a UTF-16 pair; Python's json.dumps writes
// one for a str that holds a lone surrogate.
void JsonReader::fail_unpaired_surrogate(std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string m = "unpaired surrogate `\\u";
  for (int shift = 12; shift >= 0; shift -= 4) m += kHex[(unit >> shift) & 15];
  m += unit >= 0xDC00 ? "` in string: a low surrogate must follow a high one"
                      : "` in string: a high surrogate must be followed by an escaped low one";
  JsonReadError e(JsonErrorCategory::Syntax, std::move(m));
  stamp_position(e);
  throw e;
}

std::string_view JsonReader::parse_string_body() {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const std::size_t i = static_cast<std::size_t>(scan_plain(t + start, t + n) - t);
  if (i < n && t[i] == '"') {
    pos_ = i + 1;
    return text_.substr(start, i - start);
  }
  return parse_string_rest(start, i);
}

// The string from `start` on, whose plain run ends at `i` with something
// other than its closing quote.
std::string_view JsonReader::parse_string_rest(std::size_t start, std::size_t i) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  bool escaped = false;
  for (bool scanned = true;; scanned = false) {
    if (!scanned) i = static_cast<std::size_t>(scan_plain(t + i, t + n) - t);
    if (i >= n) {
      pos_ = n;
      fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    }
    const unsigned char c = t[i];
    if (c == '"') {
      pos_ = i + 1;
      if (!escaped) return text_.substr(start, i - start);
      scratch_.append(text_.data() + start, i - start);
      return scratch_;
    }
    if (c >= 0x80) {
      loose_ = true;
      check_utf8(i);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      fail_peek(JsonErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Backslash.
    loose_ = true;
    if (!escaped) {
      escaped = true;
      scratch_.clear();
    }
    scratch_.append(text_.data() + start, i - start);
    pos_ = i + 1;
    if (pos_ >= n) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': read_hex_escape(&scratch_); break;
      default: fail_here(JsonErrorCategory::Syntax, "invalid escape");
    }
    i = start = pos_;
  }
}

void JsonReader::skip_string_body() {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  for (;;) {
    i = static_cast<std::size_t>(scan_plain(t + i, t + n) - t);
    if (i >= n) {
      pos_ = n;
      fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    }
    const unsigned char c = t[i];
    if (c == '"') {
      pos_ = i + 1;
      return;
    }
    if (c >= 0x80) {
      loose_ = true;
      check_utf8(i);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      fail_peek(JsonErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    loose_ = true;  // an escape
    pos_ = i + 1;
    if (pos_ >= n) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': read_hex_escape(nullptr); break;
      default: fail_here(JsonErrorCategory::Syntax, "invalid escape");
    }
    i = pos_;
  }
}

std::string_view JsonReader::read_string_view(std::string_view expected) {
  const int c = peek_ws();
  if (c == '"') {
    bump();
    return parse_string_body();
  }
  if (c < 0) fail_eof_value();
  fail_invalid_type(expected);
}

std::string JsonReader::read_string(std::string_view expected) { return std::string(read_string_view(expected)); }

}  // namespace drelvo::core
