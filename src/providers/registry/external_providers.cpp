#include "providers/registry/external_providers.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/json/json_read.hpp"
#include "core/model/core_error.hpp"
#include "core/redaction/url_secrets.hpp"
#include "core/text/unicode_space.hpp"
#include "providers/common/text.hpp"
#include "transport/url_check.hpp"

namespace drelvo::providers::registry {

using core::CoreError;

namespace {

constexpr core::FieldInfo kExternalEntryFields[] = {
    core::required<&ExternalProviderEntry::name>("name"),
    core::optional<&ExternalProviderEntry::display>("display"),
    core::required<&ExternalProviderEntry::base_url>("base_url"),
    core::optional<&ExternalProviderEntry::env_var>("env_var"),
    core::optional<&ExternalProviderEntry::api_key>("api_key"),
    core::optional<&ExternalProviderEntry::requires_api_key>("requires_api_key"),
    core::defaulted<&ExternalProviderEntry::protocol>(
        "protocol", [](void* o) { static_cast<ExternalProviderEntry*>(o)->protocol = "openai_compat"; }),
    core::defaulted<&ExternalProviderEntry::profile>("profile"),
    core::optional<&ExternalProviderEntry::headers>("headers"),
    core::optional<&ExternalProviderEntry::organization>("organization"),
    core::optional<&ExternalProviderEntry::project>("project"),
    core::optional<&ExternalProviderEntry::max_retries>("max_retries"),
    core::optional<&ExternalProviderEntry::body_overrides>("body_overrides"),
    core::optional<&ExternalProviderEntry::comment>("comment"),
};
constexpr core::RecordInfo kExternalEntry{"struct ExternalProviderEntry", kExternalEntryFields, true};

constexpr core::FieldInfo kConfigFields[] = {core::required<&ProvidersConfig::providers>("providers")};
constexpr core::RecordInfo kConfig{"struct ProvidersConfig", kConfigFields, true};

// Created on first use and never torn down, so late lookups stay safe.
struct ExternalMap {
  std::shared_mutex lock;
  std::unordered_map<std::string, ExternalProviderEntry> entries;
};

ExternalMap& external_map() {
  static auto* map = new ExternalMap;
  return *map;
}

}  // namespace

void read_json(core::JsonReader& r, ExternalProviderEntry& out) { core::read_record(r, &out, kExternalEntry); }
void read_json(core::JsonReader& r, ProvidersConfig& out) { core::read_record(r, &out, kConfig); }
void from_json_value(const core::Json& v, ExternalProviderEntry& out) { core::record_from_value(v, &out, kExternalEntry); }
void from_json_value(const core::Json& v, ProvidersConfig& out) { core::record_from_value(v, &out, kConfig); }

void parse_external_providers_config(std::string_view config_json) {
  ProvidersConfig config;
  try {
    config = core::read_document<ProvidersConfig>(config_json);
  } catch (const core::JsonReadError& e) {
    // Not JSON, or JSON that is no providers document (unknown members included).
    std::string message = "failed to parse external providers config: " + e.located();
    if (e.category() == core::JsonErrorCategory::Data) throw CoreError::invalid_argument(std::move(message));
    throw CoreError::json_parse(std::move(message));
  }
  for (auto& entry : config.providers) register_external_provider(std::move(entry));
}

void register_external_provider(ExternalProviderEntry entry) {
  if (core::trim_unicode_whitespace(entry.name).empty())
    throw CoreError::invalid_argument("external provider entry missing `name`");
  const std::string who = "external provider '" + entry.name + "'";
  if (core::trim_unicode_whitespace(entry.base_url).empty())
    throw CoreError::invalid_argument(who + " missing `base_url`");
  if (!entry.base_url.starts_with("https://") && !entry.base_url.starts_with("http://"))
    throw CoreError::invalid_argument(who + " base_url must start with http(s)://, got " +
                                      common::quoted_literal(core::redact_url(entry.base_url)));
  transport::check_url(entry.base_url, "base_url of " + who, transport::UrlUse::Http);
  if (entry.protocol != "openai_compat")
    throw CoreError::invalid_argument(who + " has unsupported protocol " + common::quoted_literal(entry.protocol) +
                                      "; only \"openai_compat\" is supported");

  auto& map = external_map();
  std::string name = entry.name;
  std::unique_lock guard(map.lock);
  map.entries.insert_or_assign(std::move(name), std::move(entry));
}

std::optional<ExternalProviderEntry> find_external_provider(std::string_view name) {
  const std::string key(name);
  auto& map = external_map();
  std::shared_lock guard(map.lock);
  const auto it = map.entries.find(key);
  if (it == map.entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace drelvo::providers::registry
