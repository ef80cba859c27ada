// Providers by name: a registered provider of that exact name, else the
// built-in entry, turned into a provider handle or a model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/provider_options.hpp"
#include "providers/model_provider.hpp"

namespace drelvo::providers::registry {

// Throws CoreError: no such provider for an unknown name; invalid argument
// for a templated base URL without a `base_url` option, a base URL that is
// no http(s) URL, or a missing key.
std::shared_ptr<ModelProvider> create_registry_provider(std::string_view name,
                                                        const std::optional<std::string>& api_key,
                                                        const core::ProviderOptions* options);

std::shared_ptr<core::LanguageModelV4> registry_language_model(std::string_view name,
                                                               const std::optional<std::string>& api_key,
                                                               std::string_view model_id,
                                                               const core::ProviderOptions* options);

// True when the base URL still holds a "{...}" or "<...>" placeholder.
bool has_unexpanded_placeholder(std::string_view base_url);

}  // namespace drelvo::providers::registry
