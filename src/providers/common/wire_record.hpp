// Reading a service's typed response record out of an already-parsed JSON
// value. Objects follow the shared record rules; the array form fills the
// members by position, lets members with a default end it early, and names
// the position of the first missing member that has none.
#pragma once

#include <cstdint>

#include "core/json/json_fwd.hpp"
#include "core/json/json_read.hpp"

namespace drelvo::providers::common {

void wire_record_from_value(const core::Json& v, void* out, const core::RecordInfo& info);

// A list position or count of a wire record ("usize" in its errors).
struct WireSize {
  std::uint64_t value = 0;
  bool operator==(const WireSize&) const = default;
};
void from_json_value(const core::Json& v, WireSize& out);
void read_json(core::JsonReader& r, WireSize& out);

}  // namespace drelvo::providers::common
