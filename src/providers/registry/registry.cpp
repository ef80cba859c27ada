#include "providers/registry/registry.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/text.hpp"
#include "providers/openai/provider_handle.hpp"
#include "providers/registry/provider_config.hpp"

namespace drelvo::providers::registry {

using core::CoreError;

namespace {

std::optional<ResolvedProviderEntry> find_entry(std::string_view name) {
  if (auto external = find_external_provider(name)) return resolve_entry(*external);
  for (const auto& entry : builtin_registry())
    if (entry.name.size() == name.size() && entry.name == name) return resolve_entry(entry);
  return std::nullopt;
}

}  // namespace

bool has_unexpanded_placeholder(std::string_view base_url) {
  return base_url.find_first_of("{<") != std::string_view::npos;
}

std::shared_ptr<ModelProvider> create_registry_provider(std::string_view name,
                                                        const std::optional<std::string>& api_key,
                                                        const core::ProviderOptions* options) {
  auto entry = find_entry(name);
  if (!entry) throw CoreError::no_such_provider(std::string(name));
  // Checked before any key lookup: a templated entry fails the same way
  // whether or not a key is around.
  if ((!options || !options->base_url) && has_unexpanded_placeholder(entry->base_url))
    throw CoreError::invalid_argument("provider '" + std::string(name) + "' has a templated base_url " +
                                      common::quoted_literal(entry->base_url) +
                                      " with an unexpanded placeholder; give the service's own URL as `base_url` "
                                      "of provider(...) or create_provider(...)");
  const std::string& base_url = options && options->base_url ? *options->base_url : entry->base_url;
  auto key = resolve_api_key(*entry, api_key, base_url);
  auto config = openai::openai_compat_config_with_api_key_source(
      build_registry_config(*entry, key.key.value_or(""), options), std::move(key.source));
  config.sends_api_key = key.key.has_value();
  common::check_base_url(config.base_url);
  return std::make_shared<openai::OpenAICompatProvider>(std::move(config));
}

std::shared_ptr<core::LanguageModelV4> registry_language_model(std::string_view name,
                                                               const std::optional<std::string>& api_key,
                                                               std::string_view model_id,
                                                               const core::ProviderOptions* options) {
  return create_registry_provider(name, api_key, options)->model(model_id);
}

}  // namespace drelvo::providers::registry
