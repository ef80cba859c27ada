// The reader's error record and texts, and the errors it raises at its cursor.
#include "core/json/json_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/json/json_writer.hpp"

namespace drelvo::core {

// Builds the reader's errors and the wording in them. A data error can hold two texts, one in the
// reader's own terms and one for the user, and the two tables below translate between them. The
// free throw functions know nothing of the cursor, so their errors start without a position, and
// the JsonReader methods at the end add line and column through stamp_position. A path is put
// together from the inside out by prepending members and indexes, and located joins path, user
// message and position into one line.
JsonReadError::JsonReadError(JsonErrorCategory category, std::string message, std::size_t line,
                             std::size_t column)
    : category_(category), message_(std::move(message)), line_(0), column_(0), display_(message_) {
  if (line != 0) set_position(line, column);
}

// Rebuilds display_ from message_ each time, so a second call replaces the old position instead of
// adding another. located needs display_ to begin with message_ exactly.
void JsonReadError::set_position(std::size_t line, std::size_t column) {
  line_ = line;
  column_ = column;
  display_ = message_;
  display_ += " at line ";
  display_ += std::to_string(line);
  display_ += " column ";
  display_ += std::to_string(column);
}

// The innermost name is added first, so each outer key goes in front. A dot separates it from a
// following member but not from an index: "a" before "b" gives "a.b", and "a" before "[2]" gives
// "a[2]".
void JsonReadError::prepend_member(std::string_view key) {
  std::string p(key);
  if (!path_.empty() && path_.front() != '[') p += '.';
  path_ = std::move(p) + path_;
}

// Follows the same joining rule: index 2 before "name" gives "[2].name", and before "[0]" gives
// "[2][0]".
void JsonReadError::prepend_index(std::size_t index) {
  std::string p(1, '[');
  p += std::to_string(index);
  p += ']';
  if (!path_.empty() && path_.front() != '[') p += '.';
  path_ = std::move(p) + path_;
}

// Turns a leading index into words with the caller's name for an element and quotes the rest as a
// member. With the path "[3].name" and the element "row" the result starts "row 3, member `name`:
// ". An empty path adds no prefix.
std::string JsonReadError::located(std::string_view element) const {
  std::string_view rest = path_;
  std::string out;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    out += element;
    out += ' ';
    out += rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (rest.starts_with('.')) rest.remove_prefix(1);
    if (!rest.empty()) out += ", ";
  }
  if (!rest.empty()) {
    out += "member `";
    out += rest;
    out += '`';
  }
  if (!out.empty()) out += ": ";
  out += user_message();
  if (line_ != 0) out += display_.substr(message_.size());  // " at line {} column {}"
  return out;
}

// The user text is stored only when it is given and differs from the message, so equal wordings
// are not kept twice. The error leaves here without a position.
void throw_data_error(std::string message, std::string user_message) {
  JsonReadError e(JsonErrorCategory::Data, std::move(message));
  if (!user_message.empty() && user_message != e.message()) e.set_user_message(std::move(user_message));
  throw e;
}

namespace {

// "{head}: {found}, expected {expected}", in the reader's terms and in the user's.
[[noreturn]] void throw_found_expected(std::string_view head, std::string_view found, std::string_view expected,
                                       std::string_view user_expected) {
  // Both texts share the head and differ in the terms after it. Found "map" with expected "u8"
  // under "invalid type: " reads "map, expected u8" for the reader and "an object, expected an
  // integer from 0 to 255" for the user.
  std::string m(head);
  m += found;
  m += ", expected ";
  m += expected;
  std::string user(head);
  user += user_found(found);
  user += ", expected ";
  // Words supplied by the caller win over the general translation.
  user += user_expected.empty() ? user_expectation(expected) : std::string(user_expected);
  throw_data_error(std::move(m), std::move(user));
}

struct UserWords {
  std::string_view reader;
  std::string_view user;
};

// Keys are compared whole by user_expectation before its prefix rules run, so an entry here
// overrides those rules.
constexpr UserWords kUserExpectations[] = {
    {"u8", "an integer from 0 to 255"},
    {"u16", "an integer from 0 to 65535"},
    {"u32", "an integer from 0 to 4294967295"},
    {"u64", "an integer from 0 to 18446744073709551615"},
    {"usize", "an integer from 0 to 18446744073709551615"},
    {"i64", "an integer from -9223372036854775808 to 9223372036854775807"},
    {"f64", "a number"},
    {"f32", "a number"},
    {"a sequence", "an array"},
    {"a map", "an object"},
    {"unit", "null"},
    {"unit variant", "null"},
    {"field identifier", "a member name"},
    {"variant identifier", "a string naming the kind"},
    {"string or map", "a string or an object"},
    {"map with a single key", "an object with one member"},
    {"a tuple of size 2", "an array of 2 strings"},
};

constexpr UserWords kUserFound[] = {
    {"sequence", "an array"},
    {"map", "an object"},
    {"unit variant", "a plain name"},
};

}  // namespace

// Tries the exact table first, then the patterns from narrow to broad, and returns the text
// unchanged when nothing fits.
std::string user_expectation(std::string_view expected) {
  for (const auto& w : kUserExpectations)
    if (w.reader == expected) return std::string(w.user);
  // "struct X with N elements": the array form's length.
  if (const std::size_t with = expected.find(" with "); expected.starts_with("struct ") && with != std::string_view::npos)
    return "an array of " + std::string(expected.substr(with + 6));
  // This test and the bare "struct variant" one must stay ahead of the plain "struct " test, which
  // would match them too.
  if (expected.starts_with("struct variant ")) {
    // "struct variant E::K": an object whose one member names the kind.
    const std::size_t colons = expected.rfind("::");
    // The kind is what follows the last "::", so "struct variant E::K" gives {"K": {...}}. Without
    // a "::" it is all that follows the 15 characters of the prefix.
    std::string kind(colons == std::string_view::npos ? expected.substr(15) : expected.substr(colons + 2));
    return "{\"" + kind + "\": {...}}";
  }
  if (expected == "struct variant") return "an object naming the kind, such as {\"Json\": {...}}";
  if (expected.starts_with("struct ")) return "an object";
  if (expected.starts_with("internally tagged enum ")) return "an object with a `type` member";
  if (expected.starts_with("variant index 0 <= i < ")) {
    // The number starts after the 23 characters of the prefix and is an exclusive bound: "variant
    // index 0 <= i < 3" becomes "an index from 0 to 2". std::stoul throws if no digits stand
    // there.
    const unsigned long count = std::stoul(std::string(expected.substr(23)));
    return "an index from 0 to " + std::to_string(count - 1);
  }
  return std::string(expected);
}

// Only whole matches are translated. Texts such as "integer `5`" pass through as they are.
std::string user_found(std::string_view found) {
  for (const auto& w : kUserFound)
    if (w.reader == found) return std::string(w.user);
  return std::string(found);
}

void throw_invalid_type(std::string_view found, std::string_view expected, std::string_view user_expected) {
  throw_found_expected("invalid type: ", found, expected, user_expected);
}

// Used when the kind of value is right but its range is not, as when read_unsigned meets 300 where
// the maximum is 255.
void throw_invalid_value(std::string_view found, std::string_view expected, std::string_view user_expected) {
  throw_found_expected("invalid value: ", found, expected, user_expected);
}

void throw_invalid_length(std::size_t len, std::string_view expected) {
  std::string m = "invalid length ";
  m += std::to_string(len);
  m += ", expected ";
  // Copied at this point so that both texts share the start, such as "invalid length 3, expected
  // ", and then end in their own terms.
  std::string user = m;
  m += expected;
  user += user_expectation(expected);
  throw_data_error(std::move(m), std::move(user));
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

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. A count of zero
// would leave "one of " with nothing after it, so throw_unknown_variant handles that case before
// calling.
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
  if (count == 0) {
    m += "`, there are no variants";
    throw_data_error(std::move(m));
  }
  // Starts with the backtick that closes the quoted name, which both texts have left open.
  std::string rest = "`, expected ";
  rest += expected_names(names, count);
  std::string user = "unknown value `";
  user += name;
  user += rest;
  m += rest;
  throw_data_error(std::move(m), std::move(user));
}

std::string found_integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_float(double v) { return "floating point `" + format_f64(v) + "`"; }

// Escapes quotes, backslashes and control characters so the quoted text stays on one line. Bytes
// from 0x80 up are copied unchanged, which keeps UTF-8 sequences whole.
std::string found_string(std::string_view s) {
  std::string m = "string \"";
  // The bytes must be unsigned, or those from 0x80 up could be negative and pass the test for
  // control characters.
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
  // An integer too wide for 64 bits has kind Float but keeps its digits, so the message can show
  // it as it was written and not as a rounded double.
  if (!wide_integer.empty()) return "integer `" + std::string(wide_integer) + "`";
  return found_float(f);
}

// For numbers of kind Float. Without wide digits the value is a wrong type, otherwise an integer
// out of range. For "u8", the digits 99999999999999999999 end in "is out of range for u8" for the
// reader and "is out of range, expected an integer from 0 to 255" for the user.
void JsonNumber::fail_not_integer(std::string_view type_name) const {
  if (wide_integer.empty()) throw_invalid_type(found_float(f), type_name);
  std::string m = "integer `";
  m += wide_integer;
  m += "` is out of range";
  std::string user = m + ", expected " + user_expectation(type_name);
  m += " for ";
  m += type_name;
  throw_data_error(std::move(m), std::move(user));
}

// ---------------------------------------------------------------------------
// At the cursor

void JsonReader::stamp_position(JsonReadError& e) const {
  // The first position stays, so stamping again further out cannot move an error away from where
  // it arose.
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

// For callers that have already moved the cursor past the offending byte; fail_peek serves those
// still standing on it.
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

// Reads the scalar at the cursor so the message can show it. If that scalar is itself malformed,
// its own reading error is thrown instead of the type error. Arrays and objects are named by kind
// alone and their contents are not read.
void JsonReader::fail_invalid_type(std::string_view expected, std::string_view user_expected) {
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
      // Steps past the opening bracket so that the reported column is the bracket's.
      pos_ = std::min(pos_ + 1, text_.size());
      try {
        throw_invalid_type(found, expected, user_expected);
      } catch (JsonReadError& err) {
        stamp_position(err);
        throw;
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        found = parse_number().found();
        break;
      }
      fail_peek(JsonErrorCategory::Syntax, "expected value");
  }
  // The free function throws without a position, so the error is caught by reference, stamped and
  // rethrown as the same object. The cursor now stands after the value, which makes the column
  // that of its last byte.
  try {
    throw_invalid_type(found, expected, user_expected);
  } catch (JsonReadError& err) {
    stamp_position(err);
    throw;
  }
}

}  // namespace drelvo::core
