#include "core/model/reasoning_effort.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kEffortNames[] = {"provider-default", "none", "minimal", "low", "medium", "high", "xhigh"};

}  // namespace

std::string_view display_reasoning_effort(ReasoningEffort effort) { return kEffortNames[static_cast<std::size_t>(effort)]; }

void read_json(JsonReader& r, ReasoningEffort& out) {
  out = static_cast<ReasoningEffort>(r.read_unit_enum(kEffortNames, std::size(kEffortNames)));
}

void from_json_value(const Json& v, ReasoningEffort& out) {
  out = static_cast<ReasoningEffort>(unit_enum_from_value(v, kEffortNames));
}

void write_json(JsonWriter& w, ReasoningEffort effort) { w.string(display_reasoning_effort(effort)); }
void write_json(JsonValueWriter& w, ReasoningEffort effort) { w.string(display_reasoning_effort(effort)); }
Json reasoning_effort_to_value(ReasoningEffort effort) { return Json(std::string(display_reasoning_effort(effort))); }

}  // namespace drelvo::core
