#include "core/model/finish_reason.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

namespace {
constexpr std::string_view kNames[] = {"stop", "length", "content-filter", "tool-calls", "error", "other"};
}  // namespace

std::string_view finish_reason_name(UnifiedFinishReason reason) { return kNames[static_cast<std::size_t>(reason)]; }
std::string finish_reason_to_string(UnifiedFinishReason reason) { return std::string(finish_reason_name(reason)); }

void write_json(JsonWriter& w, const FinishReason& reason) {
  w.begin_object();
  w.member("unified"_key, finish_reason_name(reason.unified));
  w.member("raw"_key, reason.raw, IfAbsent::Null);
  w.end_object();
}

void serialize_finish_reason(const FinishReason& reason, JsonWriter& w) { write_json(w, reason); }

}  // namespace drelvo::core
