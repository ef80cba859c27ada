// The `router` configuration document and how it turns into the settings of
// a router model. Only the listed spellings and possible weights are taken;
// anything else is refused rather than read as a default.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The settings for `child_count` children; no configuration at all reads as
// {}. Throws CoreError InvalidArgument naming the member for a `router`
// other than "rule" or "weighted", a `fallback` other than "on_error" or
// "none", `weights` without the weighted strategy, and weights that are not
// one per child, negative, or all 0.
RouterSettings router_settings(const std::optional<RouterFfiConfig>& config, std::size_t child_count);

}  // namespace drelvo::core
