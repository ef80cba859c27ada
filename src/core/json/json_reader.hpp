// The JSON reader: a cursor over one document that typed readers pull tokens
// from, with the system's exact error texts and positions, a nesting budget,
// and non-recursive skipping of values nobody asked for.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

enum class JsonErrorCategory : std::uint8_t { Syntax, Data, Eof, Io };

class JsonReadError : public std::exception {
 public:
  JsonReadError(JsonErrorCategory category, std::string message, std::size_t line = 0, std::size_t column = 0);

  JsonErrorCategory category() const { return category_; }
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  void set_position(std::size_t line, std::size_t column);

  // "{message} at line {line} column {column}", or the message alone without a position.
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

  // The message in a Python user's words where they differ: what is expected
  // named as a JSON shape or a number range, not as the reader's own types
  // ("an integer from 0 to 4294967295" for "u32").
  const std::string& user_message() const { return user_message_.empty() ? message_ : user_message_; }
  void set_user_message(std::string message) { user_message_ = std::move(message); }
  // The display text with the user message.
  std::string user_display() const { return user_message() + display_.substr(message_.size()); }

  // Where in the document the failure lies, from the outside in, such as
  // "tools[0].type" or "[2].content"; empty at the top. Readers of records,
  // lists and maps add their step while the error passes through them.
  const std::string& path() const { return path_; }
  void prepend_member(std::string_view key);
  void prepend_index(std::size_t index);
  // The display text after the place it concerns, for the documents that
  // Python hands in: "member `tools[0].type`: {display}". A path that starts
  // at an element of a top-level list names it with `element`:
  // "message 2, member `role`: {display}". Uses the user message.
  std::string located(std::string_view element = "element") const;

 private:
  JsonErrorCategory category_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string display_;
  std::string path_;
  std::string user_message_;
};

// Data errors carry no position; the entry point stamps the reader's position on them.
// `user_message`: the message in the user's words, when it differs.
[[noreturn]] void throw_data_error(std::string message, std::string user_message = {});
// `user_expected` names the expectation in the user's words; by default
// `user_expectation(expected)`.
[[noreturn]] void throw_invalid_type(std::string_view found, std::string_view expected,
                                     std::string_view user_expected = {});
[[noreturn]] void throw_invalid_value(std::string_view found, std::string_view expected,
                                      std::string_view user_expected = {});
[[noreturn]] void throw_invalid_length(std::size_t len, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`" with the accepted names listed.
[[noreturn]] void throw_unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
std::string expected_names(const std::string_view* names, std::size_t count);

// An expectation text in a Python user's words: "u32" as "an integer from 0
// to 4294967295", "f64" as "a number", "struct X" as "an object", "a sequence"
// as "an array"; a text without another form for the user is given back as it is.
std::string user_expectation(std::string_view expected);
// A found value likewise: "sequence" as "an array", "map" as "an object".
std::string user_found(std::string_view found);

// How a found value is named inside invalid-type and invalid-value errors.
std::string found_integer(std::uint64_t v);
std::string found_signed(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);

// A parsed JSON number in the class the text gives it.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // An integer literal beyond both 64-bit ranges, read as the float `f`;
  // a view of the document's text.
  std::string_view wide_integer;
  std::string found() const;  // "integer `5`" / "floating point `1.5`"
  // For an integer member: the float form fails as an invalid type, a wide
  // integer as out of range.
  [[noreturn]] void fail_not_integer(std::string_view type_name) const;
};

// The keys met in one object, for readers that refuse a repeated key. The
// first few are kept in place, without allocating; the rest, once met.
class JsonKeySet {
 public:
  JsonKeySet() {}  // the places of the first keys are filled as they come
  // False when the key was met before. `stable`: its characters outlive the
  // set (they are the document's own); others are copied.
  bool insert(std::string_view key, bool stable);

 private:
  static constexpr std::size_t kInline = 12;
  static constexpr std::size_t kIndexFrom = 32;
  struct Key {
    const char* data;
    std::size_t size;
  };
  struct More {
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> index;  // over every key, once they are many
    std::forward_list<std::string> owned;
  };
  bool has_first(std::string_view key) const;
  Key first_[kInline];
  std::size_t count_ = 0;
  std::unique_ptr<More> more_;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  std::string_view text() const { return text_; }

  // A service's answers and events: a key repeated in any object, read or
  // skipped, fails ("duplicate field").
  void refuse_repeated_keys() { unique_keys_ = true; }
  bool unique_keys() const { return unique_keys_; }
  // With `refuse_repeated_keys`, fails when `key` was met before in `seen`.
  void check_key(JsonKeySet& seen, std::string_view key) const {
    if (unique_keys_) remember_key(seen, key);
  }
  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Skips the four white-space bytes; gives the next byte or -1 at the end.
  int peek_ws() {
    if (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c > ' ') return c;  // no white space
    }
    return skip_ws();
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void bump() { ++pos_; }

  // Position errors: at the current offset, or just past the byte looked at.
  [[noreturn]] void fail_here(JsonErrorCategory category, const char* message);
  [[noreturn]] void fail_peek(JsonErrorCategory category, const char* message);
  [[noreturn]] void fail_eof_value();
  // The invalid-type error for the value at the cursor, naming what was found
  // (scalars are read to be named; arrays and objects are not entered).
  [[noreturn]] void fail_invalid_type(std::string_view expected, std::string_view user_expected = {});
  void stamp_position(JsonReadError& e) const;

  // Opens the array or object whose first byte is under the cursor, taking
  // one unit of the nesting budget; `leave` gives it back.
  void enter() {
    if (--depth_ == 0) fail_peek(JsonErrorCategory::Syntax, "recursion limit exceeded");
    bump();
  }
  void leave() { ++depth_; }

  // A reader over the `size` bytes at the cursor, with what is left of this
  // reader's nesting budget: for a value read apart, which `step_over` then
  // passes here.
  JsonReader ahead(std::size_t size) const { return JsonReader(text_.substr(pos_, size), depth_); }
  void step_over(std::size_t size) { pos_ += size; }

  // Object protocol: after `enter` on "{", `next_key` gives false at "}"
  // (which it consumes) or leaves the cursor on the next key's quote.
  bool next_key(bool& first) {
    // The usual cases at once: `,"` between members, `"` first, `}` last.
    if (pos_ + 1 < text_.size()) {
      const char c = text_[pos_];
      if (c == ',' && !first && text_[pos_ + 1] == '"') {
        ++pos_;
        return true;
      }
      if (c == '"' && first) {
        first = false;
        return true;
      }
      if (c == '}') {
        ++pos_;
        return false;
      }
    }
    return next_key_spaced(first);
  }
  // Reads the key string; the view lives until the next string is read.
  std::string_view read_key() {
    bump();  // opening quote, checked by next_key
    return parse_string_body();
  }
  // With the cursor on a key's opening quote: when the key is written as
  // `name` exactly, steps past it and gives true. `name` is ASCII
  // without quotes or backslashes, as the members of a record are named.
  bool take_key(std::string_view name) {
    const std::size_t close = pos_ + 1 + name.size();
    if (close >= text_.size() || text_[close] != '"' ||
        std::memcmp(text_.data() + pos_ + 1, name.data(), name.size()) != 0)
      return false;
    pos_ = close + 1;
    return true;
  }
  void expect_colon() {
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      return;
    }
    expect_colon_spaced();
  }

  // Array protocol: after `enter` on "[", `next_element` gives false at "]"
  // (which it consumes) or leaves the cursor on the next element.
  bool next_element(bool& first);
  // Closes an array of fixed length: "]", else trailing comma/characters.
  void end_fixed_array();

  // Typed scalars. Each skips white space first and fails with the
  // invalid-type error naming `expected` on a value of another JSON type.
  std::string read_string(std::string_view expected = "a string");
  std::string_view read_string_view(std::string_view expected = "a string");
  bool read_bool();
  JsonNumber read_number(std::string_view expected);
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type_name);
  std::int64_t read_i64();
  double read_f64();
  // For optional members: consumes a literal null and gives true, or gives
  // false with the cursor on the value.
  bool read_null_if_present() {
    if (peek_ws() != 'n') return false;
    bump();
    parse_ident("ull");
    return true;
  }
  void read_unit(std::string_view expected);

  // Any JSON value, objects in document order (a repeated key replaces the
  // earlier value in its place, or fails with `refuse_repeated_keys`);
  // counts against the nesting budget.
  Json read_value();
  // Checks one value for well-formedness (and, with `refuse_repeated_keys`,
  // its keys) and discards it, at any depth.
  void skip_value();

  // Name-only enumerations: a string naming a variant, or an object whose
  // single member names it with null. Gives the index into `names`.
  std::size_t read_unit_enum(const std::string_view* names, std::size_t count);

  // A choice written as a string naming a kind, or as an object whose single
  // member names the kind and holds its data. `open_variant` reads the name
  // and, in the object form, the colon; `close_variant` ends the object after
  // the data ("expected value" for a second member).
  struct VariantOpen {
    std::size_t index = 0;
    bool in_object = false;  // false: the bare string form
  };
  VariantOpen open_variant(const std::string_view* names, std::size_t count);
  void close_variant();

  static constexpr std::uint8_t kStartDepth = 128;

 private:
  JsonReader(std::string_view text, std::uint8_t depth) : text_(text), depth_(depth) {}

  int skip_ws();
  void parse_ident(const char* rest);
  JsonNumber parse_number();
  std::string_view scan_number(bool& is_float);
  std::string_view parse_string_body();  // after the opening quote
  // The first byte from `from` on that ends a run of a string's ASCII text
  // without escapes, or the end of the text.
  std::size_t string_run_end(std::size_t from) const;
  std::string_view parse_string_rest(std::size_t start, std::size_t stop);
  bool next_key_spaced(bool& first);
  void expect_colon_spaced();
  void skip_container();
  void skip_string_body();
  void read_hex_escape(std::string* out);
  [[noreturn]] void fail_unpaired_surrogate(std::uint32_t unit);
  unsigned hex4();
  void check_utf8(std::size_t& i);
  void remember_key(JsonKeySet& seen, std::string_view key) const;
  template <bool CheckKeys>
  void skip_value_checked();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::uint8_t depth_ = kStartDepth;
  bool unique_keys_ = false;
};

// Runs `read` over the whole text: the value must be followed only by white
// space. Every error leaves with a position.
template <class Read>
auto read_json_document(std::string_view text, Read&& read) -> decltype(read(std::declval<JsonReader&>())) {
  JsonReader reader(text);
  try {
    auto value = read(reader);
    if (reader.peek_ws() >= 0) reader.fail_peek(JsonErrorCategory::Syntax, "trailing characters");
    return value;
  } catch (JsonReadError& e) {
    reader.stamp_position(e);
    throw;
  }
}

// The same for a service's answer or event: repeated keys are refused.
template <class Read>
auto read_service_document(std::string_view text, Read&& read) -> decltype(read(std::declval<JsonReader&>())) {
  return read_json_document(text, [&](JsonReader& r) {
    r.refuse_repeated_keys();
    return read(r);
  });
}

// Entry point for any JSON value.
Json parse_json_value(std::string_view text);
// Any JSON value of a service's answer or event: repeated keys are refused.
Json parse_service_value(std::string_view text);

}  // namespace drelvo::core
