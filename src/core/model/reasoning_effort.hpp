// The requested reasoning effort of a call, one of seven named levels.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;
class JsonValueWriter;

enum class ReasoningEffort : std::uint8_t { ProviderDefault, None, Minimal, Low, Medium, High, XHigh };

// "provider-default", "none", "minimal", "low", "medium", "high", "xhigh".
std::string_view display_reasoning_effort(ReasoningEffort effort);

// A name, or an object whose single member names the level with null.
void read_json(JsonReader& r, ReasoningEffort& out);
void from_json_value(const Json& v, ReasoningEffort& out);
void write_json(JsonWriter& w, ReasoningEffort effort);
void write_json(JsonValueWriter& w, ReasoningEffort effort);
Json reasoning_effort_to_value(ReasoningEffort effort);

}  // namespace drelvo::core
