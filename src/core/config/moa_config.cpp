#include "core/config/moa_config.hpp"

#include "core/json/json_read.hpp"
#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

std::string default_moa_name() { return "moa"; }
MoaConfig default_moa_config() { return MoaConfig{}; }

constexpr std::string_view kMoaFailModeNames[] = {"best_effort", "fail_fast"};

namespace {

constexpr FieldInfo kMoaConfigFields[] = {
    defaulted<&MoaConfig::provider_name>("provider_name",
                                         [](void* o) { static_cast<MoaConfig*>(o)->provider_name = default_moa_name(); }),
    defaulted<&MoaConfig::model_id>("model_id",
                                    [](void* o) { static_cast<MoaConfig*>(o)->model_id = default_moa_name(); }),
    defaulted<&MoaConfig::aggregator_instructions>("aggregator_instructions"),
    defaulted<&MoaConfig::strip_reference_tools>("strip_reference_tools",
                                                 [](void* o) { static_cast<MoaConfig*>(o)->strip_reference_tools = true; }),
    defaulted<&MoaConfig::fail_mode>("fail_mode"),
};
constexpr RecordInfo kMoaConfig{"struct MoaConfig", kMoaConfigFields, true};

}  // namespace

void read_json(JsonReader& r, MoaFailMode& out) {
  out = static_cast<MoaFailMode>(r.read_unit_enum(kMoaFailModeNames, std::size(kMoaFailModeNames)));
}
void from_json_value(const Json& v, MoaFailMode& out) {
  out = static_cast<MoaFailMode>(unit_enum_from_value(v, kMoaFailModeNames));
}
void read_json(JsonReader& r, MoaConfig& out) { read_record(r, &out, kMoaConfig); }
MoaConfig parse_moa_config(std::string_view text) { return read_document<MoaConfig>(text); }

}  // namespace drelvo::core
