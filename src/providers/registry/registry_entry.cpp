#include "providers/registry/registry_entry.hpp"

#include <variant>

#include "core/json/json_read.hpp"
#include "core/model/core_error.hpp"

namespace drelvo::providers::registry {

using core::CoreError;

namespace {

constexpr core::FieldInfo kEntryFields[] = {
    core::required<&RegistryEntry::name>("name"),
    core::required<&RegistryEntry::display>("display"),
    core::required<&RegistryEntry::base_url>("base_url"),
    core::required<&RegistryEntry::env_var>("env_var"),
    core::defaulted<&RegistryEntry::profile>("profile"),
};
constexpr core::RecordInfo kEntry{"struct RegistryEntry", kEntryFields};

}  // namespace

void read_json(core::JsonReader& r, RegistryEntry& out) { core::read_record(r, &out, kEntry); }
void from_json_value(const core::Json& v, RegistryEntry& out) { core::record_from_value(v, &out, kEntry); }

std::vector<RegistryEntry> parse_registry_document(std::string_view text) {
  std::vector<RegistryEntry> entries;
  try {
    entries = core::read_document<std::vector<RegistryEntry>>(text);
  } catch (const core::JsonReadError& e) {
    throw CoreError::other("provider_registry.json is invalid: " + e.display() +
                           " \u2014 regenerate with scripts/gen_provider_registry");
  }
  for (const auto& e : entries) {
    if (e.name.empty()) throw CoreError::other("registry entry missing name");
    const std::pair<const std::string*, const char*> required[] = {
        {&e.display, "display"}, {&e.base_url, "base_url"}, {&e.env_var, "env_var"}};
    for (const auto& [value, what] : required)
      if (value->empty()) throw CoreError::other("registry entry '" + e.name + "' missing " + what);
  }
  return entries;
}

const std::vector<RegistryEntry>& builtin_registry() {
  // Loaded once and kept for the life of the process, like the failure.
  static const auto* loaded = new std::variant<std::vector<RegistryEntry>, CoreError>([] {
    try {
      return std::variant<std::vector<RegistryEntry>, CoreError>(parse_registry_document(provider_registry_json()));
    } catch (const CoreError& e) {
      return std::variant<std::vector<RegistryEntry>, CoreError>(e);
    }
  }());
  if (const auto* error = std::get_if<CoreError>(loaded)) throw *error;
  return std::get<std::vector<RegistryEntry>>(*loaded);
}

}  // namespace drelvo::providers::registry
