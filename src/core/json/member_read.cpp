/*
 * Converts buffered JSON values to strings, booleans and numbers, and opens lists and maps for the
 * text readers. Each converter tests the stored type first and assigns `out` only once its checks
 * have passed, so a refused value leaves `out` as it was. The unsigned overloads share one range
 * check, which keeps their narrowing casts lossless.
 */
#include "core/json/member_read.hpp"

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
  // A negative result means the text has ended, which is reported as such and not as a wrong type.
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(expected);
}

void open_map(JsonReader& r) {
  const int c = r.peek_ws();
  if (c == '{') return r.enter();
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type("a map");
}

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
  // Tested before the signed case because is_number_integer() is also true for unsigned values.
  // For u8, 255 passes and 300 fails as an invalid value, not an invalid type.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) throw_invalid_value(found_integer(u), name);
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // Must come before the cast below: -1 would turn into UINT64_MAX and pass the u64 limit.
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
  // Only values stored as signed fit without a check; unsigned ones also answer true to
  // is_number_integer(), so they are excluded here.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more would not fit the signed type.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw_invalid_value(found_integer(u), "i64");
    out = static_cast<std::int64_t>(u);
    return;
  }
  throw_invalid_type(found_of(v), "i64");
}

void from_json_value(const Json& v, double& out) {
  // Integers are accepted too, so 3 gives 3.0; beyond 2^53 the conversion may round.
  if (!v.is_number()) throw_invalid_type(found_of(v), "f64");
  out = v.get<double>();
}

std::vector<std::string> parse_string_list(std::string_view text) { return read_document<std::vector<std::string>>(text); }

}  // namespace drelvo::core
