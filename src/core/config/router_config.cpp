#include "core/config/router_config.hpp"

#include <cmath>
#include <span>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kRouterFfiConfigFields[] = {
    optional<&RouterFfiConfig::router>("router"),
    optional<&RouterFfiConfig::weights>("weights"),
    optional<&RouterFfiConfig::fallback>("fallback"),
    optional<&RouterFfiConfig::provider_name>("provider_name"),
    optional<&RouterFfiConfig::model_id>("model_id"),
};
constexpr RecordInfo kRouterFfiConfig{"struct RouterFfiConfig", kRouterFfiConfigFields, true};
}  // namespace

void read_json(JsonReader& r, RouterFfiConfig& out) { read_record(r, &out, kRouterFfiConfig); }
RouterFfiConfig parse_router_ffi_config(std::string_view text) { return read_document<RouterFfiConfig>(text); }

namespace {

[[noreturn]] void fail_member(std::string_view member, const std::string& problem) {
  throw CoreError::invalid_argument("router config_json: member `" + std::string(member) + "`: " + problem);
}

std::string quoted(const std::string& value) { return "`" + value + "`"; }

// The index of `value` among `names`, or an error naming the member, the
// value and the values allowed.
std::size_t choose(std::string_view member, const std::string& value, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == value) return i;
  fail_member(member, "unknown value " + quoted(value) + ", expected " + expected_names(names.data(), names.size()));
}

std::string count_of(std::size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

void check_weights(const std::vector<double>& weights, std::size_t child_count) {
  if (weights.size() != child_count) {
    fail_member("weights", "has " + count_of(weights.size(), "weight") + " for " + count_of(child_count, "model") +
                               "; give one weight per model, in the models' order");
  }
  bool any_positive = false;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!(weights[i] >= 0) || !std::isfinite(weights[i])) {
      fail_member("weights", "weight " + std::to_string(i) + " is " + format_f64(weights[i]) +
                                 "; a weight is a finite number of 0 or more");
    }
    any_positive = any_positive || weights[i] > 0;
  }
  if (!any_positive) fail_member("weights", "every weight is 0; at least one must be greater than 0");
}

}  // namespace

RouterSettings router_settings(const std::optional<RouterFfiConfig>& config, std::size_t child_count) {
  static constexpr std::string_view kStrategies[] = {"rule", "weighted"};
  static constexpr std::string_view kFallbacks[] = {"on_error", "none"};
  RouterSettings s;
  if (!config) return s;
  if (config->router) s.strategy = static_cast<RouterStrategyKind>(choose("router", *config->router, kStrategies));
  if (s.strategy == RouterStrategyKind::Weighted) {
    s.weights = config->weights ? *config->weights : std::vector<double>(child_count, 1.0);
    check_weights(s.weights, child_count);
  } else if (config->weights) {
    fail_member("weights", "weights apply only to the weighted router; add \"router\": \"weighted\"");
  }
  if (config->fallback) s.fallback = choose("fallback", *config->fallback, kFallbacks) == 0;
  if (config->provider_name) s.provider_id = *config->provider_name;
  if (config->model_id) s.model_id = *config->model_id;
  return s;
}

}  // namespace drelvo::core
