#include "core/json/json_read.hpp"

#include <bit>

namespace drelvo::core {

std::string found_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return found_integer(v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return found_signed(v.get<std::int64_t>());
    case Json::value_t::number_float:
      return found_float(v.get<double>());
    case Json::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

void open_list(JsonReader& r, std::string_view expected) {
  const int c = r.peek_ws();
  if (c == '[') return r.enter();
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(expected);
}

void open_map(JsonReader& r) {
  const int c = r.peek_ws();
  if (c == '{') return r.enter();
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type("a map");
}

// ---------------------------------------------------------------------------

void from_json_value(const Json& v, std::string& out) {
  if (!v.is_string()) throw_invalid_type(found_of(v), "a string");
  out = v.get_ref<const std::string&>();
}

void from_json_value(const Json& v, bool& out) {
  if (!v.is_boolean()) throw_invalid_type(found_of(v), "a boolean");
  out = v.get<bool>();
}

namespace {

std::uint64_t unsigned_from_value(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) throw_invalid_value(found_integer(u), name);
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) throw_invalid_value(found_signed(i), name);
    if (static_cast<std::uint64_t>(i) > max) throw_invalid_value(found_signed(i), name);
    return static_cast<std::uint64_t>(i);
  }
  throw_invalid_type(found_of(v), name);
}

}  // namespace

void from_json_value(const Json& v, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(unsigned_from_value(v, UINT8_MAX, "u8"));
}
void from_json_value(const Json& v, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(unsigned_from_value(v, UINT16_MAX, "u16"));
}
void from_json_value(const Json& v, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(unsigned_from_value(v, UINT32_MAX, "u32"));
}
void from_json_value(const Json& v, std::uint64_t& out) { out = unsigned_from_value(v, UINT64_MAX, "u64"); }

void from_json_value(const Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw_invalid_value(found_integer(u), "i64");
    out = static_cast<std::int64_t>(u);
    return;
  }
  throw_invalid_type(found_of(v), "i64");
}

void from_json_value(const Json& v, double& out) {
  if (!v.is_number()) throw_invalid_type(found_of(v), "f64");
  out = v.get<double>();
}

// ---------------------------------------------------------------------------
// Records

std::string length_expectation(std::string_view expecting, std::size_t fields) {
  std::string s(expecting);
  s += " with ";
  s += std::to_string(fields);
  s += fields == 1 ? " element" : " elements";
  return s;
}

namespace {

const FieldInfo* find_field(const RecordInfo& info, std::string_view key, std::size_t& index) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.key == key || (!f.alias.empty() && f.alias == key)) {
      index = i;
      return &f;
    }
  }
  return nullptr;
}

void finish_object(void* out, const RecordInfo& info, std::uint64_t seen) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    const FieldInfo& f = info.fields[i];
    switch (f.missing) {
      case Missing::Required: throw_missing_field(f.key);
      case Missing::Optional: break;
      case Missing::Default: f.fill_default(out); break;
    }
  }
}

// A short array form: defaults fill the rest, or the first member without one fails.
void finish_short_array(void* out, const RecordInfo& info, std::size_t given) {
  for (std::size_t i = given; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.missing != Missing::Default) throw_invalid_length(given, length_expectation(info.expecting, info.fields.size()));
    f.fill_default(out);
  }
}

}  // namespace

void read_record(JsonReader& r, void* out, const RecordInfo& info) {
  const int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    std::uint64_t seen = 0;
    bool first = true;
    while (r.next_key(first)) {
      std::size_t index = 0;
      const FieldInfo* f = find_field(info, r.read_key(), index);
      if (!f) {
        r.expect_colon();
        r.skip_value();
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) throw_duplicate_field(f->key);
      seen |= bit;
      r.expect_colon();
      f->read(r, out);
    }
    r.leave();
    finish_object(out, info, seen);
    return;
  }
  if (c == '[') {
    r.enter();
    bool first = true;
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      if (!r.next_element(first)) {
        finish_short_array(out, info, i);
        r.leave();
        return;
      }
      info.fields[i].read(r, out);
    }
    r.end_fixed_array();
    r.leave();
    return;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(info.expecting);
}

void record_from_members(std::span<const std::pair<std::string, Json>> members, void* out, const RecordInfo& info) {
  std::uint64_t seen = 0;
  for (const auto& [key, value] : members) {
    std::size_t index = 0;
    const FieldInfo* f = find_field(info, key, index);
    if (!f) continue;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) throw_duplicate_field(f->key);
    seen |= bit;
    f->from_value(value, out);
  }
  finish_object(out, info, seen);
}

void record_from_array(const Json& array, void* out, const RecordInfo& info) {
  const std::size_t n = array.size();
  const std::size_t m = info.fields.size();
  for (std::size_t i = 0; i < std::min(n, m); ++i) info.fields[i].from_value(array[i], out);
  if (n < m) finish_short_array(out, info, n);
  if (n > m) throw_invalid_length(n, std::to_string(m) + (m == 1 ? " element in sequence" : " elements in sequence"));
}

void record_from_value(const Json& v, void* out, const RecordInfo& info) {
  if (v.is_object()) {
    std::uint64_t seen = 0;
    for (const auto& [key, value] : v.items()) {
      std::size_t index = 0;
      const FieldInfo* f = find_field(info, key, index);
      if (!f) continue;
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) throw_duplicate_field(f->key);
      seen |= bit;
      f->from_value(value, out);
    }
    finish_object(out, info, seen);
    return;
  }
  if (v.is_array()) return record_from_array(v, out, info);
  throw_invalid_type(found_of(v), info.expecting);
}

}  // namespace drelvo::core
