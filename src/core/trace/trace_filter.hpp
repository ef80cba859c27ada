// Which trace records `trace_aggregate` counts: every member that is present
// narrows the selection; nothing present selects every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::core {

class JsonReader;
struct TraceRecord;

struct TraceFilter {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> session_id;  // records without a session never match
  std::optional<std::int64_t> since_unix_ms;
};

void read_json(JsonReader& r, TraceFilter& out);
TraceFilter parse_trace_filter(std::string_view text);

bool trace_filter_passes(const TraceFilter& filter, const TraceRecord& record);

}  // namespace drelvo::core
