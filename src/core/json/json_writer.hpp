// Compact JSON text writer: no white space between tokens, shortest
// round-trip floats that keep a fraction when whole, non-finite floats as
// null, and the escaping rules of the system's documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

// Appends the shortest decimal form that reads back to `v` ("1.0", "0.1",
// "1e21", "-0.0"); non-finite values append "null".
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);

// Appends `s` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);

// Appends a JSON value in compact form.
void append_json_value(std::string& out, const Json& v);
std::string to_json_text(const Json& v);

enum class IfAbsent { Omit, Null };

// Clang before 17 can leave a call to an immediate function in the object
// file (an undefined symbol at load time); there the key is made by a
// constant-folded constexpr call instead.
#if defined(__clang__) && __clang_major__ < 17
#define DRELVO_JSON_KEY_EVAL constexpr
#else
#define DRELVO_JSON_KEY_EVAL consteval
#endif

// A member name fixed when the program is built, kept with the comma,
// quotes and colon around it so that writing it is one append. Made by the
// `_key` literal, which refuses names that would need an escape.
class JsonKey {
 public:
  DRELVO_JSON_KEY_EVAL JsonKey(const char* name, std::size_t size) : size_(size + 4) {
    if (size + 4 > sizeof text_) throw "member name too long for a JsonKey";
    text_[0] = ',';
    text_[1] = '"';
    for (std::size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == '"' || c == '\\') throw "member name needs an escape";
      text_[i + 2] = name[i];
    }
    text_[size + 2] = '"';
    text_[size + 3] = ':';
  }
  // `,"name":` and `"name":`.
  constexpr std::string_view with_comma() const { return {text_, size_}; }
  constexpr std::string_view without_comma() const { return {text_ + 1, size_ - 1}; }
  constexpr std::string_view name() const { return {text_ + 2, size_ - 4}; }

 private:
  char text_[40]{};
  std::size_t size_;
};

}  // namespace drelvo::core

namespace drelvo {
// The `_key` literal, in the project's outermost namespace so that code in
// any of its namespaces reads it without a using-directive.
DRELVO_JSON_KEY_EVAL core::JsonKey operator""_key(const char* name, std::size_t size) {
  return core::JsonKey(name, size);
}
}  // namespace drelvo

#undef DRELVO_JSON_KEY_EVAL

namespace drelvo::core {

// A value already written into the text being written: `size` bytes at `from`.
struct WrittenText {
  std::size_t from = 0;
  std::size_t size = 0;
};

// Streaming writer that places commas and colons itself.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() { before_value(); out_ += '{'; need_comma_ = false; return *this; }
  JsonWriter& end_object() { out_ += '}'; need_comma_ = true; return *this; }
  JsonWriter& begin_array() { before_value(); out_ += '['; need_comma_ = false; return *this; }
  JsonWriter& end_array() { out_ += ']'; need_comma_ = true; return *this; }
  JsonWriter& key(std::string_view k);
  JsonWriter& key(const JsonKey& k) {
    out_ += need_comma_ ? k.with_comma() : k.without_comma();
    need_comma_ = false;
    return *this;
  }

  JsonWriter& null() { before_value(); out_ += "null"; return *this; }
  JsonWriter& boolean(bool b) { before_value(); out_ += b ? "true" : "false"; return *this; }
  JsonWriter& u64(std::uint64_t v);
  JsonWriter& i64(std::int64_t v);
  JsonWriter& f64(double v) { before_value(); append_f64(out_, v); return *this; }
  JsonWriter& f32(float v) { before_value(); append_f32(out_, v); return *this; }
  JsonWriter& string(std::string_view s) { before_value(); append_json_string(out_, s); return *this; }
  JsonWriter& value(const Json& v) { before_value(); append_json_value(out_, v); return *this; }
  // Already-encoded JSON text, placed as one value.
  JsonWriter& raw(std::string_view json) { before_value(); out_ += json; return *this; }
  // Fixed text in one append, for runs that are the same in every document.
  // `opening`: starts a value and ends after a key (`[{"type":"text","text":`);
  // `closing`: ends values (`}]}`); `members`: whole members after a value of
  // this level, each with its comma (`,"files":[]`).
  JsonWriter& opening(std::string_view text) { before_value(); out_ += text; need_comma_ = false; return *this; }
  JsonWriter& closing(std::string_view text) { out_ += text; need_comma_ = true; return *this; }
  JsonWriter& members(std::string_view text) { out_ += text; need_comma_ = true; return *this; }
  // A value already written into this text (`size` bytes at `from`), written again.
  JsonWriter& repeat(std::size_t from, std::size_t size) {
    before_value();
    out_.append(out_, from, size);
    return *this;
  }

  // The value `write` writes, or a copy of its text when `text` holds it
  // already (size not 0); `text` then holds it.
  template <class F>
  JsonWriter& once(WrittenText& text, F&& write) {
    if (text.size != 0) return repeat(text.from, text.size);
    const std::size_t from = out_.size() + (need_comma_ ? 1 : 0);
    write();
    text = {from, out_.size() - from};
    return *this;
  }

  // Typed value writing, so that record writers read as tables.
  JsonWriter& write(std::string_view s) { return string(s); }
  JsonWriter& write(const std::string& s) { return string(s); }
  JsonWriter& write(const char* s) { return string(s); }
  JsonWriter& write(bool b) { return boolean(b); }
  JsonWriter& write(std::uint16_t v) { return u64(v); }
  JsonWriter& write(std::uint32_t v) { return u64(v); }
  JsonWriter& write(std::uint64_t v) { return u64(v); }
  JsonWriter& write(std::int64_t v) { return i64(v); }
  JsonWriter& write(double v) { return f64(v); }
  JsonWriter& write(const Json& v) { return value(v); }
  // The system's own types: `write_json(JsonWriter&, const T&)`, found by
  // argument-dependent lookup.
  template <class T>
    requires requires(JsonWriter& w, const T& v) { write_json(w, v); }
  JsonWriter& write(const T& v) {
    write_json(*this, v);
    return *this;
  }

  template <class K, class T>
    requires std::is_same_v<K, JsonKey> || std::is_convertible_v<K, std::string_view>
  JsonWriter& member(const K& k, const T& v) {
    key(k);
    return write(v);
  }
  // An optional member: left out, or written as null, when absent.
  template <class K, class T>
    requires std::is_same_v<K, JsonKey> || std::is_convertible_v<K, std::string_view>
  JsonWriter& member(const K& k, const std::optional<T>& v, IfAbsent absent) {
    if (v) return member(k, *v);
    if (absent == IfAbsent::Null) key(k).null();
    return *this;
  }

  std::string& out() { return out_; }

 private:
  void before_value() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;  // a value was written at this level; cleared by `{`, `[` and keys
};

}  // namespace drelvo::core
