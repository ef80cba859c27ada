// What a found provider entry (registered or built in) becomes: the common
// entry form, the API key and where it came from, and the configuration
// merged from the entry, the key and the per-call provider options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/provider_options.hpp"
#include "providers/openai/config.hpp"
#include "providers/registry/external_providers.hpp"
#include "providers/registry/registry_entry.hpp"

namespace drelvo::providers::registry {

struct ResolvedProviderEntry {
  std::string name;
  std::string display;
  std::string base_url;
  std::string env_var;  // empty when there is none
  bool requires_api_key = true;
  openai::ProviderProfile profile;
  std::optional<std::string> api_key;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<core::Json> body_overrides;
  std::optional<std::uint32_t> max_retries;
  std::optional<core::StringMap<std::string>> headers;
};

ResolvedProviderEntry resolve_entry(const ExternalProviderEntry& entry);
ResolvedProviderEntry resolve_entry(const RegistryEntry& entry);

struct ResolvedApiKey {
  std::optional<std::string> key;  // none: requests go without a key
  // "explicit", "env:" and the variable's name, or "none".
  std::string source;
};

// The key from the argument, the entry's own key (literal or "env:NAME"),
// or the entry's key variable, in that order. When none of them holds one,
// a service that needs no key (the entry says so, or `base_url` is plain
// http on this machine) goes without; otherwise this throws CoreError
// (invalid argument). No message holds a key.
ResolvedApiKey resolve_api_key(const ResolvedProviderEntry& entry, const std::optional<std::string>& api_key,
                               std::string_view base_url);
// The same for the entry's own base URL.
ResolvedApiKey resolve_api_key(const ResolvedProviderEntry& entry, const std::optional<std::string>& api_key);

// Options win over the entry, the entry over the defaults; the key source
// is left for the caller.
openai::OpenAICompatConfig build_registry_config(const ResolvedProviderEntry& entry, std::string key,
                                                 const core::ProviderOptions* options);

}  // namespace drelvo::providers::registry
