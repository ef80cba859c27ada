// Why generation stopped: the unified reason and the service's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::core {

class JsonWriter;

enum class UnifiedFinishReason : std::uint8_t { Stop, Length, ContentFilter, ToolCalls, Error, Other };

struct FinishReason {
  UnifiedFinishReason unified = UnifiedFinishReason::Other;
  std::optional<std::string> raw;
};

// "stop", "length", "content-filter", "tool-calls", "error", "other".
std::string_view finish_reason_name(UnifiedFinishReason reason);
std::string finish_reason_to_string(UnifiedFinishReason reason);

// {"unified":..,"raw":..}, "raw" null when absent.
void write_json(JsonWriter& w, const FinishReason& reason);
void serialize_finish_reason(const FinishReason& reason, JsonWriter& w);

}  // namespace drelvo::core
