// The mixture-of-agents configuration document. Every member has a default,
// so {}, [] and no document at all give the same configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;

enum class MoaFailMode : std::uint8_t { BestEffort, FailFast };

std::string default_moa_name();

struct MoaConfig {
  std::string provider_name = default_moa_name();
  std::string model_id = default_moa_name();
  std::optional<std::string> aggregator_instructions;
  bool strip_reference_tools = true;
  MoaFailMode fail_mode = MoaFailMode::BestEffort;
};

MoaConfig default_moa_config();

void read_json(JsonReader& r, MoaFailMode& out);
void from_json_value(const Json& v, MoaFailMode& out);
void read_json(JsonReader& r, MoaConfig& out);
MoaConfig parse_moa_config(std::string_view text);

}  // namespace drelvo::core
