// Typed reading of the values that members hold: strings, booleans, numbers,
// values kept whole, and optional values, lists and maps of them. One
// `read_json` overload per type reads it from text; one `from_json_value`
// overload from a value buffered first. Records and choices build on these.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reading_place.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

// How a found value is named in errors about a buffered value.
std::string found_of(const Json& v);

// Declared first so that each template finds the others whatever the nesting.
template <class T>
void read_json(JsonReader& r, std::optional<T>& out);
template <class T>
void read_json(JsonReader& r, std::vector<T>& out);
template <class V>
void read_json(JsonReader& r, StringMap<V>& out);
template <class T>
void from_json_value(const Json& v, std::optional<T>& out);
template <class T>
void from_json_value(const Json& v, std::vector<T>& out);
template <class V>
void from_json_value(const Json& v, StringMap<V>& out);

// ---------------------------------------------------------------------------
// From text

inline void read_json(JsonReader& r, std::string& out) { out.assign(r.read_string_view()); }
inline void read_json(JsonReader& r, bool& out) { out = r.read_bool(); }
inline void read_json(JsonReader& r, std::uint8_t& out) { out = static_cast<std::uint8_t>(r.read_unsigned(UINT8_MAX, "u8")); }
inline void read_json(JsonReader& r, std::uint16_t& out) { out = static_cast<std::uint16_t>(r.read_unsigned(UINT16_MAX, "u16")); }
inline void read_json(JsonReader& r, std::uint32_t& out) { out = static_cast<std::uint32_t>(r.read_unsigned(UINT32_MAX, "u32")); }
inline void read_json(JsonReader& r, std::uint64_t& out) { out = r.read_unsigned(UINT64_MAX, "u64"); }
inline void read_json(JsonReader& r, std::int64_t& out) { out = r.read_i64(); }
inline void read_json(JsonReader& r, double& out) { out = r.read_f64(); }
inline void read_json(JsonReader& r, Json& out) { out = r.read_value(); }

// A member that is absent or null holds nothing.
template <class T>
void read_json(JsonReader& r, std::optional<T>& out) {
  if (r.read_null_if_present()) {
    out.reset();
    return;
  }
  out.emplace();
  read_json(r, *out);
}

// Opens the array under the cursor, or fails naming what was found instead.
void open_list(JsonReader& r, std::string_view expected = "a sequence");
void open_map(JsonReader& r);

template <class T>
void read_json(JsonReader& r, std::vector<T>& out) {
  open_list(r);
  out.clear();
  bool first = true;
  while (r.next_element(first)) {
    out.emplace_back();
    at_index(out.size() - 1, [&] { read_json(r, out.back()); });
  }
  r.leave();
}

template <class V>
void read_json(JsonReader& r, StringMap<V>& out) {
  open_map(r);
  out.clear();
  typename StringMap<V>::Builder builder(out);
  JsonKeySet seen;
  bool first = true;
  while (r.next_key(first)) {
    const std::string_view name = r.read_key();
    r.check_key(seen, name);
    std::string key(name);
    r.expect_colon();
    V value{};
    at_member(key, [&] { read_json(r, value); });
    builder.put(std::move(key), std::move(value));
  }
  r.leave();
}

// ---------------------------------------------------------------------------
// From a buffered value

void from_json_value(const Json& v, std::string& out);
void from_json_value(const Json& v, bool& out);
void from_json_value(const Json& v, std::uint8_t& out);
void from_json_value(const Json& v, std::uint16_t& out);
void from_json_value(const Json& v, std::uint32_t& out);
void from_json_value(const Json& v, std::uint64_t& out);
void from_json_value(const Json& v, std::int64_t& out);
void from_json_value(const Json& v, double& out);
inline void from_json_value(const Json& v, Json& out) { out = v; }

template <class T>
void from_json_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  from_json_value(v, *out);
}

template <class T>
void from_json_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) throw_invalid_type(found_of(v), "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    out.emplace_back();
    at_index(out.size() - 1, [&] { from_json_value(e, out.back()); });
  }
}

template <class V>
void from_json_value(const Json& v, StringMap<V>& out) {
  if (!v.is_object()) throw_invalid_type(found_of(v), "a map");
  out.clear();
  for (const auto& [k, e] : v.items()) {
    V value{};
    // Named in the capture: clang before 16 cannot capture a structured binding.
    at_member(k, [&, &e = e] { from_json_value(e, value); });
    out.insert_or_assign(k, std::move(value));
  }
}

// ---------------------------------------------------------------------------
// Whole documents

// Reads a whole document with `read_json` for its type.
template <class T>
T read_document(std::string_view text) {
  return read_json_document(text, [](JsonReader& r) {
    T value{};
    read_json(r, value);
    return value;
  });
}

// The same for a service's answer or event: repeated keys are refused.
template <class T>
T read_service_record(std::string_view text) {
  return read_service_document(text, [](JsonReader& r) {
    T value{};
    read_json(r, value);
    return value;
  });
}

// A document holding a list of strings.
std::vector<std::string> parse_string_list(std::string_view text);

}  // namespace drelvo::core
