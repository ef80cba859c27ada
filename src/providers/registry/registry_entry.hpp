// The built-in provider registry: the embedded document of OpenAI-compatible
// services, parsed and checked once per process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "providers/openai/provider_profile.hpp"

namespace drelvo::providers::registry {

struct RegistryEntry {
  std::string name;
  std::string display;
  std::string base_url;
  std::string env_var;
  openai::ProviderProfile profile;
};

void read_json(core::JsonReader& r, RegistryEntry& out);
void from_json_value(const core::Json& v, RegistryEntry& out);

// Reads and checks a registry document; throws an internal CoreError naming
// the first fault.
std::vector<RegistryEntry> parse_registry_document(std::string_view text);

// The embedded document's entries, loaded on first use. A document that does
// not load makes every call fail with the same error.
const std::vector<RegistryEntry>& builtin_registry();

// The embedded document text.
std::string_view provider_registry_json();

}  // namespace drelvo::providers::registry
