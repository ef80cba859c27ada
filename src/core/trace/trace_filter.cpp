/*
 * Reads a filter from JSON through one field table and tests records against it, where a record
 * must satisfy every condition that is present and the first mismatch rejects it.
 */
#include "core/trace/trace_filter.hpp"

#include "core/json/json_read.hpp"
#include "core/trace/trace_records.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kTraceFilterFields[] = {
    optional<&TraceFilter::provider>("provider"),
    optional<&TraceFilter::model>("model"),
    optional<&TraceFilter::session_id>("session_id"),
    optional<&TraceFilter::since_unix_ms>("since_unix_ms"),
};
constexpr RecordInfo kTraceFilter{"struct TraceFilter", kTraceFilterFields, true};
}  // namespace

void read_json(JsonReader& r, TraceFilter& out) { read_record(r, &out, kTraceFilter); }
TraceFilter parse_trace_filter(std::string_view text) { return read_document<TraceFilter>(text); }

bool trace_filter_passes(const TraceFilter& f, const TraceRecord& r) {
  if (f.provider && *f.provider != r.provider) return false;
  if (f.model && *f.model != r.model) return false;
  if (f.session_id && r.session_id != f.session_id) return false;
  // The bound is inclusive: with since_unix_ms at 1000, a record sent at 1000 passes and one sent
  // at 999 does not.
  if (f.since_unix_ms && r.sent_at_unix_ms < *f.since_unix_ms) return false;
  return true;
}

}  // namespace drelvo::core
