#include "core/config/router_config.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kRouterFfiConfigFields[] = {
    optional<&RouterFfiConfig::router>("router"),
    optional<&RouterFfiConfig::weights>("weights"),
    optional<&RouterFfiConfig::fallback>("fallback"),
    optional<&RouterFfiConfig::provider_name>("provider_name"),
    optional<&RouterFfiConfig::model_id>("model_id"),
};
constexpr RecordInfo kRouterFfiConfig{"struct RouterFfiConfig", kRouterFfiConfigFields};
}  // namespace

void read_json(JsonReader& r, RouterFfiConfig& out) { read_record(r, &out, kRouterFfiConfig); }
RouterFfiConfig parse_router_ffi_config(std::string_view text) { return read_document<RouterFfiConfig>(text); }

RouterSettings router_settings(const std::optional<RouterFfiConfig>& config, std::size_t child_count) {
  RouterSettings s;
  if (!config) return s;
  if (config->router == "weighted") {
    s.strategy = RouterStrategyKind::Weighted;
    s.weights = config->weights ? *config->weights : std::vector<double>(child_count, 1.0);
  }
  s.fallback = config->fallback != "none";
  if (config->provider_name) s.provider_id = *config->provider_name;
  if (config->model_id) s.model_id = *config->model_id;
  return s;
}

}  // namespace drelvo::core
