// The reader's strings: escapes and UTF-8 checking.
#include "core/json/json_reader.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/escape_scan.hpp"
#include "core/json/json_escape.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::core {

// Validates the UTF-8 sequence starting at text_[i] (a byte >= 0x80) and
// moves i past it; invalid bytes are a reading error, never passed on.
void JsonReader::check_utf8(std::size_t& i) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  const unsigned char c = t[i];
  std::size_t len;
  // These bounds apply to the second byte only; later ones take the full range 0x80 to 0xBF. They
  // are narrowed after E0 and F0 to refuse overlong forms, after ED to refuse surrogates, and
  // after F4 to stay within U+10FFFF.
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
    // fail_peek steps one byte on, so the cursor goes onto the bad byte first.
    pos_ = i;
    fail_peek(JsonErrorCategory::Syntax, "invalid unicode code point");
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the text is reported as an early end, not as a bad code
    // point.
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
  // Keeps the read of four digits inside the text. With fewer than four bytes left the error is an
  // early end, even if one of them is no digit.
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
  }
  if (const int unit = json_hex4(text_, pos_); unit >= 0) {
    pos_ += 4;
    return static_cast<unsigned>(unit);
  }
  // The error stands after the first character that is no digit.
  while (is_hex_digit(text_[pos_])) ++pos_;
  ++pos_;
  fail_here(JsonErrorCategory::Syntax, "invalid escape");
}

// After "\u": decodes one escape (joining a surrogate pair) into `out`, or
// only checks it when `out` is null.
void JsonReader::read_hex_escape(std::string* out) {
  std::uint32_t cp = hex4();
  // A low half is valid only as the second escape of a pair, which is read further down, so one
  // met first has no partner.
  if (is_low_surrogate(cp)) fail_unpaired_surrogate(cp);
  if (is_high_surrogate(cp)) {
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    if (text_[pos_] != '\\') {
      // Steps past the character that should have continued the pair, because the error is stamped
      // at the cursor.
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
    // The message names the high unit, though the cursor is already past the second escape. A good
    // pair such as d83d and de00 joins to U+1F600.
    if (!is_low_surrogate(lo)) fail_unpaired_surrogate(cp);
    cp = join_surrogates(cp, lo);
  }
  if (out) append_utf8(*out, cp);
}

// A string may not hold half of a UTF-16 pair; Python's json.dumps writes
// one for a str that holds a lone surrogate.
void JsonReader::fail_unpaired_surrogate(std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string m = "unpaired surrogate `\\u";
  // Takes the four hex digits from the highest down, zeros included, so the unit has the same
  // width as in an escape.
  for (int shift = 12; shift >= 0; shift -= 4) m += kHex[(unit >> shift) & 15];
  // Callers pass only surrogates, so one comparison tells the low half from the high one.
  m += unit >= 0xDC00 ? "` in string: a low surrogate must follow a high one"
                      : "` in string: a high surrogate must be followed by an escaped low one";
  JsonReadError e(JsonErrorCategory::Syntax, std::move(m));
  stamp_position(e);
  throw e;
}

// The scan counts from the pointer it is given, so `from` is added back to get an index into
// text_. Callers take the text's size as the end, and treat any stop that is not a quote, a
// control character or a non-ASCII byte as a backslash.
std::size_t JsonReader::string_run_end(std::size_t from) const {
  return from + find_escape_or_non_ascii(text_.data() + from, text_.size() - from);
}

// The cursor must be just past the opening quote. A string that is a single plain run is returned
// as a view into text_ without copying. Others may come back as a view of scratch_, which holds
// only until the next string with an escape is parsed.
std::string_view JsonReader::parse_string_body() {
  const std::size_t start = pos_;
  const std::size_t i = string_run_end(start);
  if (i < text_.size() && text_[i] == '"') {
    pos_ = i + 1;
    return text_.substr(start, i - start);
  }
  return parse_string_rest(start, i);
}

// The string from `start` on, whose first run ends at `i` with something
// other than its closing quote.
std::string_view JsonReader::parse_string_rest(std::size_t start, std::size_t i) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  bool escaped = false;
  // The caller has already found the end of the first run, so the first pass does not scan it
  // again.
  for (bool scanned = true;; scanned = false) {
    if (!scanned) i = string_run_end(i);
    if (i >= n) {
      pos_ = n;
      fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    }
    const unsigned char c = t[i];
    if (c == '"') {
      pos_ = i + 1;
      // Without an escape the string is one unbroken slice of the text, even when it holds
      // non-ASCII characters.
      if (!escaped) return text_.substr(start, i - start);
      scratch_.append(text_.data() + start, i - start);
      return scratch_;
    }
    if (c >= 0x80) {
      // Only i moves. The checked bytes stay in the pending run from `start` and are copied along
      // with it, if copying is needed at all.
      check_utf8(i);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      fail_peek(JsonErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Backslash.
    if (!escaped) {
      escaped = true;
      // Cleared at the first escape and not on entry, so strings without escapes leave the buffer
      // alone.
      scratch_.clear();
    }
    // Copies the plain run before the backslash. For ab\ncd this appends "ab", the escape adds a
    // newline, and the closing quote appends "cd".
    scratch_.append(text_.data() + start, i - start);
    pos_ = i + 1;
    if (pos_ >= n) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    const char e = text_[pos_++];
    if (const int meaning = json_short_escape(e); meaning >= 0) {
      scratch_ += static_cast<char>(meaning);
    } else if (e == 'u') {
      read_hex_escape(&scratch_);
    } else {
      fail_here(JsonErrorCategory::Syntax, "invalid escape");
    }
    i = start = pos_;
  }
}

// Makes the same checks as parse_string_rest but builds nothing and leaves scratch_ untouched, so
// an earlier view of it stays valid. A change to which strings are accepted must be made in both.
void JsonReader::skip_string_body() {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  for (;;) {
    i = string_run_end(i);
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
      check_utf8(i);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      fail_peek(JsonErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // An escape.
    pos_ = i + 1;
    if (pos_ >= n) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    const char e = text_[pos_++];
    if (e == 'u') {
      // A null target still checks digits and surrogate pairing.
      read_hex_escape(nullptr);
    } else if (json_short_escape(e) < 0) {
      fail_here(JsonErrorCategory::Syntax, "invalid escape");
    }
    i = pos_;
  }
}

// The view has the limited life described at parse_string_body; read_string copies it for callers
// that keep the value.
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
