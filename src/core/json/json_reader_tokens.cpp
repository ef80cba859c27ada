// The reader's tokens: array and object punctuation, literals and numbers.
#include "core/json/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace drelvo::core {

// Reads punctuation, literals and numbers from text_, with pos_ as the shared cursor that the
// methods move forward. To walk an object or array, a caller keeps a `first` flag that starts true
// and calls next_key_spaced or next_element until it returns false, reading one entry after each
// true. Numbers pass through scan_number for their grammar and parse_number for their value, and
// the typed readers then check kind and range. Bad input ends in an exception. The whitespace skip
// returns the next byte without taking it, or -1 at the end of the text.
int JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// On true the cursor is on the key's opening quote, not past it; on false the closing brace has
// been taken.
bool JsonReader::next_key_spaced(bool& first) {
  int c = peek_ws();
  if (c == '}') {
    bump();
    return false;
  }
  // A comma counts as a separator only after an entry. In {, it falls to the next branch and ends
  // as "key must be a string".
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
  // Reached only after a comma, since a brace in any other place returned false above. In {"a":1,}
  // the second call takes the comma and fails here.
  if (c == '}') fail_peek(JsonErrorCategory::Syntax, "trailing comma");
  if (c < 0) fail_eof_value();
  fail_peek(JsonErrorCategory::Syntax, "key must be a string");
}

void JsonReader::expect_colon_spaced() {
  const int c = peek_ws();
  if (c == ':') {
    bump();
    return;
  }
  if (c < 0) fail_peek(JsonErrorCategory::Eof, "EOF while parsing an object");
  fail_peek(JsonErrorCategory::Syntax, "expected `:`");
}

// Works like next_key_spaced, but any byte other than a closing bracket may begin an element. A
// comma right after the opening bracket therefore returns true and is left to whatever reads the
// element.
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

// Called once the expected number of elements has been read; only a closing bracket gets through.
// With two elements read from [1,2,3] the error is "trailing characters" at the 3, while [1,2,]
// gives "trailing comma".
void JsonReader::end_fixed_array() {
  const int c = peek_ws();
  if (c == ']') {
    bump();
    return;
  }
  if (c == ',') {
    bump();
    if (peek_ws() == ']') fail_peek(JsonErrorCategory::Syntax, "trailing comma");
    fail_peek(JsonErrorCategory::Syntax, "trailing characters");
  }
  if (c < 0) fail_peek(JsonErrorCategory::Eof, "EOF while parsing a list");
  fail_peek(JsonErrorCategory::Syntax, "trailing characters");
}

// ---------------------------------------------------------------------------
// Literals and numbers

void JsonReader::parse_ident(const char* rest) {
  // The caller has already taken the first letter, so `rest` is "ull" for null. What follows the
  // word is not examined, and in nullx the x is left for the next read.
  for (const char* p = rest; *p; ++p) {
    if (pos_ >= text_.size()) fail_here(JsonErrorCategory::Eof, "EOF while parsing a value");
    const char c = text_[pos_++];
    if (c != *p) fail_here(JsonErrorCategory::Syntax, "expected ident");
  }
}

// The cursor must be on a minus or a digit, as the first byte is read without a bounds check.
// is_float depends on the spelling and not the value: 1.0 and 1e2 both set it.
std::string_view JsonReader::scan_number(bool& is_float) {
  const std::size_t start = pos_;
  is_float = false;
  auto digit = [&]() { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  // Checks for the end of the text first, so that code after it may read text_[pos_] directly.
  auto need_digit = [&]() {
    if (pos_ >= text_.size()) fail_peek(JsonErrorCategory::Eof, "EOF while parsing a value");
    if (!digit()) fail_peek(JsonErrorCategory::Syntax, "invalid number");
  };
  if (text_[pos_] == '-') ++pos_;
  need_digit();
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must be the whole integer part, so 0.5 passes and 01 does not.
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

// Tries the narrowest kind first: unsigned 64-bit, then signed for a leading minus, then double.
// The text -0 goes straight to double because an integer would lose its sign.
JsonNumber JsonReader::parse_number() {
  bool is_float = false;
  const std::string_view s = scan_number(is_float);
  const bool negative = s.front() == '-';
  JsonNumber n{JsonNumber::Kind::Float};
  if (!is_float) {
    if (!negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), u);
      // scan_number has already checked the digits, so a failure here means the value does not
      // fit, and the double reading below takes over.
      if (r.ec == std::errc()) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = u;
        return n;
      }
    } else if (s != "-0") {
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
  // The error code does not tell too large from too small, so the decimal exponent of the first
  // significant digit is worked out from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only overflow is an error.
    std::size_t i = negative ? 1 : 0;
    long magnitude = 0;  // decimal exponent of the first significant digit
    bool seen_point = false, seen_digit = false;
    // int_digits counts from the first nonzero digit before the point. lead_frac_zeros counts the
    // zeros between the point and the first nonzero digit, when there is none before the point.
    long int_digits = 0, lead_frac_zeros = 0;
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
      // The cap keeps a very long exponent from overflowing the long while leaving it far outside
      // the range of a double.
      for (char c : e) exp = std::min<long>(exp * 10 + (c - '0'), 100000000L);
      if (eneg) exp = -exp;
    }
    // 12e400 has two integer digits and gives 1 + 400 = 401, an overflow. 0.001e-400 has two
    // leading zeros and gives -400 - 2 - 1 = -403, which becomes zero. The sign alone decides,
    // since doubles run out of range only at exponents in the hundreds.
    magnitude = int_digits > 0 ? int_digits - 1 + exp : exp - lead_frac_zeros - 1;
    if (magnitude > 0) fail_here(JsonErrorCategory::Syntax, "number out of range");
    d = negative ? -0.0 : 0.0;
  }
  n.f = d;
  // Keeps the digits of an integer that fit neither 64-bit type, so that found and
  // fail_not_integer can tell it from a real fraction.
  if (!is_float && s != "-0") n.wide_integer = s;
  return n;
}

JsonNumber JsonReader::read_number(std::string_view expected) {
  const int c = peek_ws();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
  if (c < 0) fail_eof_value();
  fail_invalid_type(expected);
}

namespace {

// The end of an integer written in digits alone (at most 19, within `max`)
// at `from`, its value in `out`; `from` itself for anything else, which is
// left to the full reading and its errors.
std::size_t small_unsigned_end(std::string_view text, std::size_t from, std::uint64_t max, std::uint64_t& out) {
  constexpr std::size_t kDigits = 19;  // below the u64 maximum
  const std::size_t n = text.size();
  std::size_t i = from;
  std::uint64_t v = 0;
  while (i < n && i - from < kDigits && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  // Refuses an empty run, a leading zero with more digits, and a value above the maximum, so the
  // full reading can raise the exact error.
  if (i == from || (text[from] == '0' && i - from > 1) || v > max) return from;
  // The number goes on if a further digit, a point or an exponent follows. For 12.5 the run 12
  // must not be taken as the value.
  if (i < n) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return from;
  }
  out = v;
  return i;
}

}  // namespace

std::uint64_t JsonReader::read_unsigned(std::uint64_t max, std::string_view type_name) {
  // The quick path moves the cursor only on success, so otherwise read_number starts again at the
  // same byte. The comparison also keeps out the end of the text and a minus sign.
  if (peek_ws() >= '0') {
    std::uint64_t small = 0;
    const std::size_t end = small_unsigned_end(text_, pos_, max, small);
    if (end != pos_) {
      pos_ = end;
      return small;
    }
  }
  const JsonNumber n = read_number(type_name);
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      if (n.u > max) throw_invalid_value(found_integer(n.u), type_name);
      return n.u;
    case JsonNumber::Kind::Signed:
      // parse_number gives the Signed kind only to integers written with a minus, never to -0, so
      // the value is below zero and fits no unsigned type.
      throw_invalid_value(found_signed(n.i), type_name);
    case JsonNumber::Kind::Float:
      break;
  }
  // What remains is a fraction, an exponent form, -0 or an integer too wide for 64 bits. Even 1e2
  // is refused, because spelling decides the kind.
  n.fail_not_integer(type_name);
}

std::int64_t JsonReader::read_i64() {
  const JsonNumber n = read_number("i64");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // Positive numbers arrive as Unsigned, so the upper bound is checked before the cast:
      // 9223372036854775807 passes and 9223372036854775808 is refused.
      if (n.u > static_cast<std::uint64_t>(INT64_MAX)) throw_invalid_value(found_integer(n.u), "i64");
      return static_cast<std::int64_t>(n.u);
    case JsonNumber::Kind::Signed:
      return n.i;
    case JsonNumber::Kind::Float:
      break;
  }
  n.fail_not_integer("i64");
}

// Accepts every number kind. Large integers may lose low digits in the conversion, and those too
// wide for 64 bits use the double that parse_number already made.
double JsonReader::read_f64() {
  const JsonNumber n = read_number("f64");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return static_cast<double>(n.u);
    case JsonNumber::Kind::Signed: return static_cast<double>(n.i);
    case JsonNumber::Kind::Float: break;
  }
  return n.f;
}

// The first letter selects the word and parse_ident checks the rest, so a misspelling such as trux
// is a syntax error and not a type error.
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

}  // namespace drelvo::core
