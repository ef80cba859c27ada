/*
 * Reads JSON by moving one cursor, pos_, forward through the text: each reader looks at the next
 * byte with peek_ws, chooses by it what to parse, and leaves the cursor just past what it
 * consumed. Containers are read in a fixed order: enter, then next_key, read_key, expect_colon and
 * the value for objects, or next_element and the value for arrays, and leave once the closing
 * bracket is consumed. Decoded strings share one buffer, scratch_, and open containers share one
 * nesting budget, depth_. Failures are thrown as JsonReadError; the fail_ methods stamp the
 * position at once, while the free throw_ functions leave it to be stamped further out.
 */
#include "core/json/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json/json_writer.hpp"

namespace drelvo::core {

// ---------------------------------------------------------------------------
// Errors

JsonReadError::JsonReadError(JsonErrorCategory category, std::string message, std::size_t line,
                             std::size_t column)
    : category_(category), message_(std::move(message)), line_(0), column_(0), display_(message_) {
  if (line != 0) set_position(line, column);
}

// Rebuilds display_ from message_, so that a second call replaces the position instead of
// appending another.
void JsonReadError::set_position(std::size_t line, std::size_t column) {
  line_ = line;
  column_ = column;
  display_ = message_;
  display_ += " at line ";
  display_ += std::to_string(line);
  display_ += " column ";
  display_ += std::to_string(column);
}

void throw_data_error(std::string message) { throw JsonReadError(JsonErrorCategory::Data, std::move(message)); }

void throw_invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  throw_data_error(std::move(m));
}

void throw_invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  throw_data_error(std::move(m));
}

void throw_invalid_length(std::size_t len, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(len);
  m += ", expected ";
  m += expected;
  throw_data_error(std::move(m));
}

void throw_missing_field(std::string_view key) {
  std::string m = "missing field `";
  m += key;
  m += '`';
  throw_data_error(std::move(m));
}

void throw_duplicate_field(std::string_view key) {
  std::string m = "duplicate field `";
  m += key;
  m += '`';
  throw_data_error(std::move(m));
}

// Words the list by its length: `a` alone, `a` or `b` for two, and one of `a`, `b`, `c` for three.
// An empty list would give a bare "one of ", so callers must handle a count of zero themselves.
std::string expected_names(const std::string_view* names, std::size_t count) {
  std::string m;
  auto tick = [&](std::string_view n) {
    m += '`';
    m += n;
    m += '`';
  };
  if (count == 1) {
    tick(names[0]);
  } else if (count == 2) {
    tick(names[0]);
    m += " or ";
    tick(names[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) m += ", ";
      tick(names[i]);
    }
  }
  return m;
}

void throw_unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string m = "unknown variant `";
  m += name;
  // With no names there is nothing to list, so expected_names is not called.
  if (count == 0) {
    m += "`, there are no variants";
  } else {
    m += "`, expected ";
    m += expected_names(names, count);
  }
  throw_data_error(std::move(m));
}

std::string found_integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_float(double v) { return "floating point `" + format_f64(v) + "`"; }

// Quotes the string with its control characters escaped, so that a found value cannot break an
// error message over several lines. Bytes from 0x80 up are copied unchanged, which keeps UTF-8
// text readable.
std::string found_string(std::string_view s) {
  std::string m = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': m += "\\\""; break;
      case '\\': m += "\\\\"; break;
      case '\n': m += "\\n"; break;
      case '\r': m += "\\r"; break;
      case '\t': m += "\\t"; break;
      case 0: m += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          m += "\\u{";
          if (c >= 0x10) m += hex[c >> 4];
          m += hex[c & 15];
          m += '}';
        } else {
          m += static_cast<char>(c);
        }
    }
  }
  m += '"';
  return m;
}

std::string JsonNumber::found() const {
  switch (kind) {
    case Kind::Unsigned: return found_integer(u);
    case Kind::Signed: return found_signed(i);
    case Kind::Float: break;
  }
  return found_float(f);
}

// ---------------------------------------------------------------------------
// Positions

void JsonReader::stamp_position(JsonReadError& e) const {
  // The first position wins. An error stamped where it arose keeps that place when an outer caller
  // stamps it again.
  if (e.has_position()) return;
  const std::size_t at = std::min(pos_, text_.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.set_position(line, at - line_start);
}

// For callers whose cursor already stands where the error should point, such as parse_ident, which
// has consumed the wrong byte by then. Use fail_peek while the offending byte is still under the
// cursor.
void JsonReader::fail_here(JsonErrorCategory category, const char* message) {
  JsonReadError e(category, message);
  stamp_position(e);
  throw e;
}

void JsonReader::fail_peek(JsonErrorCategory category, const char* message) {
  JsonReadError e(category, message);
  // Just past the byte that was looked at, or the end of the text.
  pos_ = std::min(pos_ + 1, text_.size());
  stamp_position(e);
  throw e;
}

void JsonReader::fail_eof_value() { fail_peek(JsonErrorCategory::Eof, "EOF while parsing a value"); }

// Scalars are consumed to be named, so the error points past them, and a malformed scalar reports
// its own error instead: `nul` fails as an early end of text, not as an invalid type.
void JsonReader::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case -1: fail_eof_value();
    case 'n': bump(); parse_ident("ull"); found = "null"; break;
    case 't': bump(); parse_ident("rue"); found = "boolean `true`"; break;
    case 'f': bump(); parse_ident("alse"); found = "boolean `false`"; break;
    case '"': bump(); found = found_string(parse_string_body()); break;
    case '[':
    case '{': {
      found = c == '[' ? "sequence" : "map";
      std::string m = "invalid type: " + found + ", expected " + std::string(expected);
      JsonReadError err(JsonErrorCategory::Data, std::move(m));
      // An array or object is named by its opening bracket alone, so the position is just past
      // that bracket and the contents are never checked.
      pos_ = std::min(pos_ + 1, text_.size());
      stamp_position(err);
      throw err;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        found = parse_number().found();
        break;
      }
      fail_peek(JsonErrorCategory::Syntax, "expected value");
  }
  std::string m = "invalid type: " + found + ", expected " + std::string(expected);
  JsonReadError err(JsonErrorCategory::Data, std::move(m));
  stamp_position(err);
  throw err;
}

// ---------------------------------------------------------------------------
// Structure

void JsonReader::enter() {
  // The budget is lowered before it is tested, so a reader starting with 128 can hold 127
  // containers open and fails on the 128th. Each successful call needs a matching leave, or later
  // siblings would run out of budget.
  if (--depth_ == 0) fail_peek(JsonErrorCategory::Syntax, "recursion limit exceeded");
  bump();
}

// The caller owns `first`, sets it to true before the first call and passes the same variable each
// time. It is what allows a member without a comma before it, once.
bool JsonReader::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') {
    bump();
    return false;
  }
  // A comma before the first member does not match here. It falls through to the next branch and
  // ends as "key must be a string".
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek(JsonErrorCategory::Syntax, "expected `,` or `}`");
    first = false;
  } else {
    fail_peek(JsonErrorCategory::Eof, "EOF while parsing an object");
  }
  if (c == '"') return true;
  // A closing brace right after the opening one or after a member has already returned above, so
  // one seen here must follow a comma.
  if (c == '}') fail_peek(JsonErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_eof_value();
  fail_peek(JsonErrorCategory::Syntax, "key must be a string");
}

std::string_view JsonReader::read_key() {
  bump();  // opening quote, checked by next_key
  return parse_string_body();
}

void JsonReader::expect_colon() {
  const int c = peek_ws();
  if (c == ':') {
    bump();
    return;
  }
  if (c < 0) fail_peek(JsonErrorCategory::Eof, "EOF while parsing an object");
  fail_peek(JsonErrorCategory::Syntax, "expected `:`");
}

// Works as next_key does, with `first` held by the caller. In `[,` the comma is left under the
// cursor as if it began an element, and the reader of that element has to reject it.
bool JsonReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') {
    bump();
    return false;
  }
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek(JsonErrorCategory::Syntax, "expected `,` or `]`");
    first = false;
  } else {
    fail_peek(JsonErrorCategory::Eof, "EOF while parsing a list");
  }
  if (c == ']') fail_peek(JsonErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_eof_value();
  return true;
}

// Consumes the bracket but leaves the nesting budget alone, unlike close_variant, so giving the
// unit back remains with the caller.
void JsonReader::end_fixed_array() {
  const int c = peek_ws();
  if (c == ']') {
    bump();
    return;
  }
  if (c == ',') {
    bump();
    // Tells a stray comma, as in `[1,2,]`, from an element too many, as in `[1,2,3]` where two are
    // wanted.
    if (peek_ws() == ']') fail_peek(JsonErrorCategory::Syntax, "trailing comma");
    fail_peek(JsonErrorCategory::Syntax, "trailing characters");
  }
  if (c < 0) fail_peek(JsonErrorCategory::Eof, "EOF while parsing a list");
  fail_peek(JsonErrorCategory::Syntax, "trailing characters");
}

// ---------------------------------------------------------------------------
// Literals and numbers

void JsonReader::parse_ident(const char* rest) {
  // The caller has consumed the first letter, so `rest` is "ull" for null. What follows the word
  // is not looked at: in `nullx` the x is left for the next read to reject.
  for (const char* p = rest; *p; ++p) {
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a value");
    // The byte is consumed before it is compared, so that fail_here points just past the wrong
    // one.
    const char c = text_[pos_++];
    if (c != *p) fail_here(JsonErrorCategory::Syntax, "expected ident");
  }
}

// Checks the number's grammar and returns its text; converting it is left to parse_number. The
// cursor must be on a minus sign or a digit, because the first byte is read without a bounds
// check. A point or an exponent makes it a float even when the value is whole, as in 1e2.
std::string_view JsonReader::scan_number(bool& is_float) {
  const std::size_t start = pos_;
  is_float = false;
  auto digit = [&]() { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  auto need_digit = [&]() {
    if (pos_ >= text_.size()) fail_peek(JsonErrorCategory::Eof, "EOF while parsing a value");
    if (!digit()) fail_peek(JsonErrorCategory::Syntax, "invalid number");
  };
  if (text_[pos_] == '-') ++pos_;
  // Also guarantees that a byte exists for the unchecked read on the next line.
  need_digit();
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: 0 and 0.5 pass, 01 fails.
    if (digit()) fail_peek(JsonErrorCategory::Syntax, "invalid number");
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    need_digit();
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    need_digit();
    while (digit()) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

// Picks the narrowest class that keeps the value: Unsigned for integers without a sign, Signed for
// negative ones, Float for the rest. An integer that does not fit falls through to Float, so
// 18446744073709551615 is Unsigned and 18446744073709551616 is a float.
JsonNumber JsonReader::parse_number() {
  bool is_float = false;
  const std::string_view s = scan_number(is_float);
  const bool negative = s.front() == '-';
  JsonNumber n{JsonNumber::Kind::Float};
  if (!is_float) {
    if (!negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), u);
      if (r.ec == std::errc()) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = u;
        return n;
      }
    } else if (s != "-0") {
      // The text -0 is kept out of this branch because an integer would lose its sign; it becomes
      // the float -0.0 below.
      std::int64_t i = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), i);
      if (r.ec == std::errc()) {
        n.kind = JsonNumber::Kind::Signed;
        n.i = i;
        return n;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only overflow is an error.
    std::size_t i = negative ? 1 : 0;
    long magnitude = 0;  // decimal exponent of the first significant digit
    bool seen_point = false, seen_digit = false;
    long int_digits = 0, lead_frac_zeros = 0;
    // Walks the digits before the exponent to find where the first significant one stands. Leading
    // zeros of the integer part are not counted, and zeros after the point count only until a
    // nonzero digit appears.
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
      if (s[i] == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_point) {
        if (seen_digit || s[i] != '0') {
          seen_digit = true;
          ++int_digits;
        }
      } else if (!seen_digit) {
        if (s[i] == '0') {
          ++lead_frac_zeros;
        } else {
          seen_digit = true;
        }
      }
    }
    long exp = 0;
    if (i < s.size()) {
      std::string_view e = s.substr(i + 1);
      bool eneg = false;
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
        eneg = e[0] == '-';
        e.remove_prefix(1);
      }
      // The cap keeps an exponent of any length from overflowing: even a 32-bit long holds
      // 100000000 * 10 + 9.
      for (char c : e) exp = std::min<long>(exp * 10 + (c - '0'), 100000000L);
      if (eneg) exp = -exp;
    }
    // For 123e400 there are three integer digits, so the magnitude is 3 - 1 + 400 = 402, an
    // overflow. For 0.001e-400 there are two leading zeros, so it is -400 - 2 - 1 = -403, an
    // underflow.
    magnitude = int_digits > 0 ? int_digits - 1 + exp : exp - lead_frac_zeros - 1;
    // The sign is enough to decide, because a value too large or too small for a double lies
    // hundreds of powers of ten away from 1.
    if (magnitude > 0) fail_here(JsonErrorCategory::Syntax, "number out of range");
    // An underflow is read as zero and keeps the sign of the literal.
    d = negative ? -0.0 : 0.0;
  }
  n.f = d;
  return n;
}

JsonNumber JsonReader::read_number(std::string_view expected) {
  const int c = peek_ws();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
  if (c < 0) fail_eof_value();
  fail_invalid_type(expected);
}

// With a max of 255, 256 and -5 fail as invalid values, while 5.0 fails as an invalid type because
// a float literal is refused even when whole. An integer too wide for 64 bits arrives as a float
// and so fails as an invalid type too. The number is already consumed, so the reader's cursor
// stands after it when the error is thrown.
std::uint64_t JsonReader::read_unsigned(std::uint64_t max, std::string_view type_name) {
  const JsonNumber n = read_number(type_name);
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      if (n.u > max) throw_invalid_value(found_integer(n.u), type_name);
      return n.u;
    // Signed here means below zero, since parse_number uses that class for literals with a minus
    // sign and turns -0 into a float.
    case JsonNumber::Kind::Signed:
      throw_invalid_value(found_signed(n.i), type_name);
    case JsonNumber::Kind::Float:
      break;
  }
  throw_invalid_type(found_float(n.f), type_name);
}

std::int64_t JsonReader::read_i64() {
  const JsonNumber n = read_number("i64");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // Non-negative literals arrive as Unsigned, so the upper bound is checked before the cast;
      // 9223372036854775807 is the last value accepted. Negative ones were already fitted to 64
      // bits by parse_number.
      if (n.u > static_cast<std::uint64_t>(INT64_MAX)) throw_invalid_value(found_integer(n.u), "i64");
      return static_cast<std::int64_t>(n.u);
    case JsonNumber::Kind::Signed:
      return n.i;
    case JsonNumber::Kind::Float:
      break;
  }
  throw_invalid_type(found_float(n.f), "i64");
}

// Accepts each number class. Integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
double JsonReader::read_f64() {
  const JsonNumber n = read_number("f64");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return static_cast<double>(n.u);
    case JsonNumber::Kind::Signed: return static_cast<double>(n.i);
    case JsonNumber::Kind::Float: break;
  }
  return n.f;
}

bool JsonReader::read_bool() {
  const int c = peek_ws();
  if (c == 't') {
    bump();
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    bump();
    parse_ident("alse");
    return false;
  }
  if (c < 0) fail_eof_value();
  fail_invalid_type("a boolean");
}

bool JsonReader::read_null_if_present() {
  // The first letter decides: a value starting with n must be a complete null, and a misspelt one
  // fails instead of giving false.
  if (peek_ws() != 'n') return false;
  bump();
  parse_ident("ull");
  return true;
}

void JsonReader::read_unit(std::string_view expected) {
  const int c = peek_ws();
  if (c == 'n') {
    bump();
    parse_ident("ull");
    return;
  }
  if (c < 0) fail_eof_value();
  fail_invalid_type(expected);
}

// ---------------------------------------------------------------------------
// Strings

namespace {

// 1 for bytes that end the fast scan of a string body.
struct StopTable {
  bool stop[256] = {};
  // Filled at compile time. Control characters, the quote, the backslash and bytes from 0x80 up
  // stop the scan because each needs handling of its own; other bytes are plain text that can be
  // taken in runs.
  constexpr StopTable() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    for (int i = 0x80; i < 0x100; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

// Writes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates must not be
// passed in; read_hex_escape joins or rejects them first.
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
  // Bounds for the second byte only; later bytes may be anything from 0x80 to 0xBF. Lead bytes C0,
  // C1 and those above F4 are excluded below because no valid sequence starts with them.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The narrowed bounds refuse overlong forms after E0 and F0, encoded surrogates after ED, and
    // values above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // The string loops advance their own index, so pos_ is brought up to date just before failing.
    // On success only `i` moves.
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

// Reads exactly four digits at the cursor, in either letter case. Each one shifts the value by
// four bits: 00e9 goes 0, 0, 14, then 14 * 16 + 9 = 233.
unsigned JsonReader::hex4() {
  // Checked once for all four digits, which lets the loop read without further bounds checks.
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
  // A low surrogate is valid only as the second half of a pair, and that half is consumed further
  // down.
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here(JsonErrorCategory::Syntax, "lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    if (text_[pos_] != '\\') {
      ++pos_;
      fail_here(JsonErrorCategory::Syntax, "unexpected end of hex escape");
    }
    ++pos_;
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a string");
    if (text_[pos_] != 'u') {
      ++pos_;
      fail_here(JsonErrorCategory::Syntax, "unexpected end of hex escape");
    }
    ++pos_;
    const std::uint32_t lo = hex4();
    if (lo < 0xDC00 || lo > 0xDFFF) fail_here(JsonErrorCategory::Syntax, "lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  if (out) append_utf8(*out, cp);
}

// Returns a view of the document itself when the string has no escapes, and of scratch_ otherwise.
// A view of scratch_ is overwritten by the next string with an escape, so callers must use or copy
// the result before reading on.
std::string_view JsonReader::parse_string_body() {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  // Marks the first byte not yet copied to scratch_. For `ab\ncd"`, "ab" is appended at the
  // backslash, then the newline, and "cd" at the closing quote.
  std::size_t start = pos_;
  bool escaped = false;
  std::size_t i = pos_;
  for (;;) {
    while (i < n && !kStop.stop[t[i]]) ++i;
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
      // The checked bytes stay in the current run and are copied along with it later.
      check_utf8(i);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      fail_peek(JsonErrorCategory::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Backslash.
    if (!escaped) {
      // The buffer is cleared at the first escape, so the common string without one is never
      // copied.
      escaped = true;
      scratch_.clear();
    }
    scratch_.append(text_.data() + start, i - start);
    // The escape is read through pos_, which read_hex_escape also advances; the scan index is set
    // again from it afterwards.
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

// Applies the same checks as parse_string_body, so a skipped string fails for the same reasons as
// one that is read. It builds nothing and leaves scratch_ untouched.
void JsonReader::skip_string_body() {
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  for (;;) {
    while (i < n && !kStop.stop[t[i]]) ++i;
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

// ---------------------------------------------------------------------------
// Values

namespace {

using ObjectVector = std::vector<std::pair<const std::string, Json>>;

// Appends a member to an object being read; a repeated key replaces the
// earlier value in its place. Large objects get a hash index so that reading
// stays linear.
struct ObjectBuilder {
  Json& obj;
  std::unordered_map<std::string_view, std::size_t> index;

  void put(std::string_view key, Json value) {
    auto& vec = static_cast<ObjectVector&>(obj.get_ref<Json::object_t&>());
    // Short objects are searched directly; the index is built when a member is put into an object
    // that already holds 16.
    constexpr std::size_t kLinear = 16;
    if (vec.size() < kLinear) {
      for (auto& m : vec) {
        if (m.first == key) {
          m.second = std::move(value);
          return;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < vec.size(); ++i) index.emplace(vec[i].first, i);
      }
      auto it = index.find(key);
      if (it != index.end()) {
        vec[it->second].second = std::move(value);
        return;
      }
    }
    // Keys are held as views into the vector's strings; make room first so
    // that growth does not move short strings under the index.
    if (!index.empty() && vec.size() == vec.capacity()) {
      // Growing relocates the stored keys and leaves the old views stale, so the index is rebuilt
      // over the new strings. Doubling the room keeps such rebuilds rare.
      vec.reserve(vec.capacity() * 2);
      index.clear();
      for (std::size_t i = 0; i < vec.size(); ++i) index.emplace(vec[i].first, i);
    }
    vec.emplace_back(std::string(key), std::move(value));
    // The index must view the stored key, not the argument, whose characters may be gone after
    // this call.
    if (!index.empty()) index.emplace(vec.back().first, vec.size() - 1);
  }
};

}  // namespace

// Calls itself for each element and member, so the depth of recursion is bounded by the budget
// that enter takes from.
Json JsonReader::read_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: fail_eof_value();
    case 'n': bump(); parse_ident("ull"); return Json(nullptr);
    case 't': bump(); parse_ident("rue"); return Json(true);
    case 'f': bump(); parse_ident("alse"); return Json(false);
    case '"': bump(); return Json(std::string(parse_string_body()));
    case '[': {
      enter();
      Json arr = Json::array();
      bool first = true;
      while (next_element(first)) arr.get_ref<Json::array_t&>().push_back(read_value());
      leave();
      return arr;
    }
    case '{': {
      enter();
      Json obj = Json::object();
      ObjectBuilder builder{obj, {}};
      bool first = true;
      while (next_key(first)) {
        // Copied because the key may be a view of scratch_, which reading the value can overwrite.
        std::string key(read_key());
        expect_colon();
        builder.put(key, read_value());
      }
      leave();
      return obj;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const JsonNumber n = parse_number();
        switch (n.kind) {
          case JsonNumber::Kind::Unsigned: return Json(n.u);
          case JsonNumber::Kind::Signed: return Json(n.i);
          case JsonNumber::Kind::Float: return Json(n.f);
        }
      }
      fail_peek(JsonErrorCategory::Syntax, "expected value");
  }
}

// The outer loop takes one scalar or opening bracket; the inner loop then closes finished
// containers and steps over commas and keys to the next value. For `[1,{"a":2}]` the stack goes
// "[", "[{", "[" and empty, which ends the skip.
void JsonReader::skip_value() {
  // Open arrays and objects, innermost last; no recursion, no depth limit.
  std::string stack;
  for (;;) {
    int c = peek_ws();
    switch (c) {
      case -1: fail_eof_value();
      case 'n': bump(); parse_ident("ull"); break;
      case 't': bump(); parse_ident("rue"); break;
      case 'f': bump(); parse_ident("alse"); break;
      case '"': bump(); skip_string_body(); break;
      case '[':
      case '{':
        bump();
        stack += static_cast<char>(c);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          bool is_float;
          // The number is checked for its form but not converted, so its range plays no part here.
          scan_number(is_float);
          break;
        }
        fail_peek(JsonErrorCategory::Syntax, "expected value");
    }
    // After a scalar, or just inside a new container: find the next value.
    bool just_opened = c == '[' || c == '{';
    for (;;) {
      // No open container left means that the value begun at the first step is complete.
      if (stack.empty()) return;
      const char frame = stack.back();
      const int d = peek_ws();
      if (d == (frame == '[' ? ']' : '}')) {
        bump();
        stack.pop_back();
        // A closed container counts as a finished value of its parent, so a comma or the parent's
        // own closing bracket must come next.
        just_opened = false;
        continue;
      }
      if (d < 0) fail_peek(JsonErrorCategory::Eof, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (!just_opened) {
        if (d != ',') fail_peek(JsonErrorCategory::Syntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        bump();
      }
      if (frame == '{') {
        const int k = peek_ws();
        if (k == '"') {
          bump();
          skip_string_body();
        } else if (k < 0) {
          fail_peek(JsonErrorCategory::Eof, "EOF while parsing an object");
        } else {
          fail_peek(JsonErrorCategory::Syntax, "key must be a string");
        }
        expect_colon();
      }
      // Back to the outer loop for the value itself. After a comma in a list this is also where
      // `[1,]` fails, since the bracket is no value.
      break;
    }
  }
}

// The name is looked up while its view is still valid, and only the index is kept. With in_object
// true one nesting unit stays taken, so the caller must read the data and then call close_variant;
// for the bare string form it must not.
JsonReader::VariantOpen JsonReader::open_variant(const std::string_view* names, std::size_t count) {
  auto lookup = [&](std::string_view s) -> std::size_t {
    for (std::size_t i = 0; i < count; ++i)
      if (names[i] == s) return i;
    throw_unknown_variant(s, names, count);
  };
  const int c = peek_ws();
  if (c == '"') {
    bump();
    return {lookup(parse_string_body()), false};
  }
  if (c == '{') {
    enter();
    if (peek_ws() != '"') fail_invalid_type("variant identifier");
    bump();
    const std::size_t index = lookup(parse_string_body());
    expect_colon();
    return {index, true};
  }
  if (c < 0) fail_eof_value();
  fail_peek(JsonErrorCategory::Syntax, "expected value");
}

// Valid only after open_variant gave in_object, since it returns the nesting unit taken there.
void JsonReader::close_variant() {
  const int c = peek_ws();
  if (c == '}') {
    bump();
    leave();
    return;
  }
  // Uses fail_here, so the error points at the unexpected byte's own offset and not past it.
  if (c < 0) fail_here(JsonErrorCategory::Eof, "EOF while parsing an object");
  fail_here(JsonErrorCategory::Syntax, "expected value");
}

std::size_t JsonReader::read_unit_enum(const std::string_view* names, std::size_t count) {
  const VariantOpen v = open_variant(names, count);
  // Both `"a"` and `{"a":null}` give the same index, so the caller cannot tell which form was
  // written.
  if (v.in_object) {
    read_unit("unit");
    close_variant();
  }
  return v.index;
}

Json parse_json_value(std::string_view text) {
  return read_json_document(text, [](JsonReader& r) { return r.read_value(); });
}

}  // namespace drelvo::core
