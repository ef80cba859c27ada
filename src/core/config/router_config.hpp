// The `router` configuration document and how it turns into the settings of
// a router model. No spelling is refused: anything but the exact words
// "weighted" and "none" keeps the rule strategy and fallback.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelvo::core {

class JsonReader;

struct RouterFfiConfig {
  std::optional<std::string> router;
  std::optional<std::vector<double>> weights;
  std::optional<std::string> fallback;
  std::optional<std::string> provider_name;
  std::optional<std::string> model_id;
};

void read_json(JsonReader& r, RouterFfiConfig& out);
RouterFfiConfig parse_router_ffi_config(std::string_view text);

enum class RouterStrategyKind : std::uint8_t { Rule, Weighted };

struct RouterSettings {
  RouterStrategyKind strategy = RouterStrategyKind::Rule;
  std::vector<double> weights;  // under the weighted strategy: as given, or 1.0 per child
  bool fallback = true;
  std::string provider_id = "router";
  std::string model_id = "router";
};

// The settings for `child_count` children; no configuration at all reads as {}.
RouterSettings router_settings(const std::optional<RouterFfiConfig>& config, std::size_t child_count);

}  // namespace drelvo::core
