// Reading a service's typed response record out of an already-parsed JSON
// value. Objects follow the shared record rules; the array form fills the
// members by position, lets members with a default end it early, and names
// the position of the first missing member that has none.
#pragma once

#include <cstdint>

#include "core/json/json_fwd.hpp"
#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/shared_json.hpp"

namespace drelvo::providers::common {

void wire_record_from_value(const core::Json& v, void* out, const core::RecordInfo& info);

// A list position or count of a wire record ("usize" in its errors).
struct WireSize {
  std::uint64_t value = 0;
  bool operator==(const WireSize&) const = default;
};
void from_json_value(const core::Json& v, WireSize& out);
void read_json(core::JsonReader& r, WireSize& out);

// A member kept whole, and whether it was there at all (a null counts as
// there): for the "error" member that a service puts in place of an event.
struct PresentValue {
  bool present = false;
  core::Json value;
};
void from_json_value(const core::Json& v, PresentValue& out);
void read_json(core::JsonReader& r, PresentValue& out);

// A member read as its record and kept as received, for a usage whose raw
// form is reported too.
template <class T>
struct WithRaw {
  T record;
  core::SharedJson raw;
};
template <class T>
void from_json_value(const core::Json& v, WithRaw<T>& out) {
  from_json_value(v, out.record);
  out.raw = v;
}
// Whether the value at the cursor of `r` is compact text (as
// `compact_value_size` tells) that reads as the record; the cursor is then
// past it and `raw` holds that text as it is. Anything else leaves `r` where
// it was, for the reading through a value.
template <class T>
bool read_compact_with_raw(core::JsonReader& r, WithRaw<T>& out) {
  if (r.peek_ws() != '{') return false;
  const std::string_view rest = r.text().substr(r.pos());
  const std::size_t size = core::compact_value_size(rest);
  if (size == 0) return false;
  core::JsonReader part = r.ahead(size);
  // A value with a repeated key would be written back with one of them.
  part.refuse_repeated_keys();
  try {
    read_json(part, out.record);
  } catch (const core::JsonReadError&) {
    out.record = T{};
    return false;
  }
  r.step_over(size);
  out.raw = core::SharedJson::from_compact_text(rest.substr(0, size));
  return true;
}
template <class T>
void read_json(core::JsonReader& r, WithRaw<T>& out) {
  if (read_compact_with_raw(r, out)) return;
  core::Json value = r.read_value();
  from_json_value(value, out.record);
  out.raw = std::move(value);
}

// The record tables reach members through `read_json` too; records that are
// only ever read from values take the text form through one. A family brings
// it in with `using common::read_json;`.
template <class T>
void read_json(core::JsonReader& r, T& out)
  requires requires(const core::Json& v, T& t) { from_json_value(v, t); }
{
  from_json_value(r.read_value(), out);
}

}  // namespace drelvo::providers::common
