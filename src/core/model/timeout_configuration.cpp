#include "core/model/timeout_configuration.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kTimeoutFields[] = {
    optional<&TimeoutConfiguration::total_ms>("total_ms"),
    optional<&TimeoutConfiguration::first_chunk_ms>("first_chunk_ms"),
    optional<&TimeoutConfiguration::chunk_ms>("chunk_ms"),
};
constexpr RecordInfo kTimeoutRecord{"struct TimeoutConfiguration", kTimeoutFields};

template <class W>
void write_timeouts(W& w, const TimeoutConfiguration& t) {
  w.begin_object();
  w.member("total_ms", t.total_ms, IfAbsent::Null);
  w.member("first_chunk_ms", t.first_chunk_ms, IfAbsent::Null);
  w.member("chunk_ms", t.chunk_ms, IfAbsent::Null);
  w.end_object();
}

}  // namespace

void read_json(JsonReader& r, TimeoutConfiguration& out) { read_record(r, &out, kTimeoutRecord); }
void from_json_value(const Json& v, TimeoutConfiguration& out) { record_from_value(v, &out, kTimeoutRecord); }
void write_json(JsonWriter& w, const TimeoutConfiguration& t) { write_timeouts(w, t); }
void write_json(JsonValueWriter& w, const TimeoutConfiguration& t) { write_timeouts(w, t); }
Json timeout_configuration_to_value(const TimeoutConfiguration& t) {
  JsonValueWriter w;
  write_timeouts(w, t);
  return w.take();
}

std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<std::uint64_t> ms,
                                                                    std::chrono::steady_clock::time_point now) {
  using Clock = std::chrono::steady_clock;
  if (!ms) return std::nullopt;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (*ms > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*ms));
}

}  // namespace drelvo::core
