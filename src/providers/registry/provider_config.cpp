#include "providers/registry/provider_config.hpp"

#include <cstdlib>

#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "providers/common/loopback_url.hpp"
#include "providers/common/request_helpers.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::registry {

using core::CoreError;

namespace {

// The variable's value when it is set and valid Unicode.
const char* variable_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value && !core::check_utf8(value) ? value : nullptr;
}

}  // namespace

ResolvedProviderEntry resolve_entry(const ExternalProviderEntry& e) {
  ResolvedProviderEntry r;
  r.name = e.name;
  r.display = e.display.value_or(e.name);
  r.base_url = e.base_url;
  r.env_var = e.env_var.value_or("");
  r.profile = e.profile;
  r.api_key = e.api_key;
  r.requires_api_key = e.requires_api_key.value_or(true);
  r.organization = e.organization;
  r.project = e.project;
  r.body_overrides = e.body_overrides;
  r.max_retries = e.max_retries;
  r.headers = e.headers;
  return r;
}

ResolvedProviderEntry resolve_entry(const RegistryEntry& e) {
  ResolvedProviderEntry r;
  r.name = e.name;
  r.display = e.display;
  r.base_url = e.base_url;
  r.env_var = e.env_var;
  r.profile = e.profile;
  return r;
}

ResolvedApiKey resolve_api_key(const ResolvedProviderEntry& entry, const std::optional<std::string>& api_key) {
  return resolve_api_key(entry, api_key, entry.base_url);
}

ResolvedApiKey resolve_api_key(const ResolvedProviderEntry& entry, const std::optional<std::string>& api_key,
                               std::string_view base_url) {
  if (api_key) return {*api_key, "explicit"};
  const bool keyless = !entry.requires_api_key || common::is_loopback_http_url(base_url);
  const ResolvedApiKey none{std::nullopt, "none"};

  if (entry.api_key && !entry.api_key->empty()) {
    constexpr std::string_view kEnvPrefix = "env:";
    const std::string& value = *entry.api_key;
    if (!value.starts_with(kEnvPrefix)) return {value, "explicit"};
    const std::string var = value.substr(kEnvPrefix.size());
    if (var.empty())
      throw CoreError::invalid_argument("external provider '" + entry.name + "' has malformed api_key reference " +
                                        common::quoted_literal(value) + " (empty var name)");
    const char* set = variable_value(var);
    if (!set && keyless) return none;
    if (!set)
      throw CoreError::invalid_argument("external provider '" + entry.name + "' references env var `" + var +
                                        "` via api_key, but it is not set");
    return {set, "env:" + var};
  }

  if (!entry.env_var.empty()) {
    if (!variable_value(entry.env_var) && keyless) return none;
    return {common::load_api_key(std::nullopt, entry.env_var, entry.display), "env:" + entry.env_var};
  }
  if (keyless) return none;
  throw CoreError::invalid_argument("provider '" + entry.name +
                                    "' has no api_key parameter, entry-level api_key, or env_var to read from");
}

openai::OpenAICompatConfig build_registry_config(const ResolvedProviderEntry& entry, std::string key,
                                                 const core::ProviderOptions* options) {
  auto config = openai::openai_compat_config_with_base_url(openai::openai_compat_config_new(std::move(key)),
                                                           entry.base_url);
  config.provider = entry.name;
  config.profile = entry.profile;

  // The entry's settings, then the call's options over them, field by field;
  // a header map replaces the other whole.
  const auto apply = [&config](const std::optional<core::StringMap<std::string>>& headers,
                               const std::optional<std::string>& organization,
                               const std::optional<std::string>& project,
                               const std::optional<std::uint32_t>& max_retries,
                               const std::optional<core::Json>& body_overrides) {
    if (headers) config.headers = headers;
    if (organization) config.organization = organization;
    if (project) config.project = project;
    if (max_retries) config.retry = openai::retry_policy_with_max_retries(*max_retries);
    if (body_overrides) config.body_overrides = body_overrides;
  };
  apply(entry.headers, entry.organization, entry.project, entry.max_retries, entry.body_overrides);
  if (options) {
    if (options->base_url) config = openai::openai_compat_config_with_base_url(std::move(config), *options->base_url);
    apply(options->headers, options->organization, options->project, options->max_retries, options->body_overrides);
  }
  return config;
}

}  // namespace drelvo::providers::registry
