// OpenAI-compatible services registered at run time: the configuration
// document of `register_providers`, its checks, and the process-wide map
// that lookups by name search before the built-in list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "providers/openai/provider_profile.hpp"

namespace drelvo::providers::registry {

struct ExternalProviderEntry {
  std::string name;
  std::optional<std::string> display;
  std::string base_url;
  std::optional<std::string> env_var;
  // A literal key, or "env:" and the name of the variable holding it.
  std::optional<std::string> api_key;
  // False: the service takes requests without a key, and one found nowhere
  // leaves the Authorization header out instead of failing.
  std::optional<bool> requires_api_key;
  std::string protocol = "openai_compat";
  openai::ProviderProfile profile;
  std::optional<core::StringMap<std::string>> headers;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::uint32_t> max_retries;
  std::optional<core::Json> body_overrides;
  std::optional<std::string> comment;
};

struct ProvidersConfig {
  std::vector<ExternalProviderEntry> providers;
};

void read_json(core::JsonReader& r, ExternalProviderEntry& out);
void read_json(core::JsonReader& r, ProvidersConfig& out);
void from_json_value(const core::Json& v, ExternalProviderEntry& out);
void from_json_value(const core::Json& v, ProvidersConfig& out);

// Reads the configuration and registers its entries in order; the first
// failing entry stops it, leaving the earlier ones registered. Throws CoreError.
void parse_external_providers_config(std::string_view config_json);

// Checks the entry and stores it under its exact name, replacing an earlier
// one. Throws CoreError (invalid argument) when a check fails.
void register_external_provider(ExternalProviderEntry entry);

// A copy of the entry registered under exactly `name`.
std::optional<ExternalProviderEntry> find_external_provider(std::string_view name);

}  // namespace drelvo::providers::registry
