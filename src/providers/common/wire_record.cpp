#include "providers/common/wire_record.hpp"

#include <nlohmann/json.hpp>

namespace drelvo::providers::common {

void wire_record_from_value(const core::Json& v, void* out, const core::RecordInfo& info) {
  if (!v.is_array()) return core::record_from_value(v, out, info);
  const std::size_t n = v.size();
  const std::size_t m = info.fields.size();
  if (n > m) core::throw_invalid_length(n, "fewer elements in array");
  for (std::size_t i = 0; i < n; ++i) info.fields[i].from_value(v[i], out);
  for (std::size_t i = n; i < m; ++i) {
    const core::FieldInfo& f = info.fields[i];
    if (f.missing != core::Missing::Default) core::throw_invalid_length(i, core::length_expectation(info.expecting, m));
    f.fill_default(out);
  }
}

void from_json_value(const core::Json& v, WireSize& out) {
  if (v.is_number_unsigned()) {
    out.value = v.get<std::uint64_t>();
    return;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) core::throw_invalid_value(core::found_signed(i), "usize");
    out.value = static_cast<std::uint64_t>(i);
    return;
  }
  core::throw_invalid_type(core::found_of(v), "usize");
}

void read_json(core::JsonReader& r, WireSize& out) { out.value = r.read_unsigned(UINT64_MAX, "usize"); }

void from_json_value(const core::Json& v, PresentValue& out) {
  out.present = true;
  out.value = v;
}

void read_json(core::JsonReader& r, PresentValue& out) {
  out.present = true;
  out.value = r.read_value();
}

}  // namespace drelvo::providers::common
