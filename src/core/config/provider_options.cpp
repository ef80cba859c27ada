#include "core/config/provider_options.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kProviderOptionsFields[] = {
    optional<&ProviderOptions::base_url>("base_url"),
    optional<&ProviderOptions::headers>("headers"),
    optional<&ProviderOptions::organization>("organization"),
    optional<&ProviderOptions::project>("project"),
    optional<&ProviderOptions::max_retries>("max_retries"),
    optional<&ProviderOptions::body_overrides>("body_overrides"),
};
constexpr RecordInfo kProviderOptions{"struct ProviderOptions", kProviderOptionsFields, true};
}  // namespace

void read_json(JsonReader& r, ProviderOptions& out) { read_record(r, &out, kProviderOptions); }
ProviderOptions parse_provider_options(std::string_view text) { return read_document<ProviderOptions>(text); }

}  // namespace drelvo::core
