// The configuration of one OpenAI-compatible provider instance: the shared
// endpoint record (credential, API root, extra headers, retry policy, body
// overrides, where the key came from) with the provider id, the account
// headers and the service's profile. Every model made from a configuration
// owns its own copy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config/provider_options.hpp"
#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/recording/records.hpp"
#include "providers/common/endpoint.hpp"
#include "providers/openai/provider_profile.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::openai {

inline constexpr std::string_view kOpenAIBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kXaiBaseUrl = "https://api.x.ai/v1";

// The key goes out as a bearer token.
struct OpenAICompatConfig : common::Endpoint {
  OpenAICompatConfig() : common::Endpoint(common::endpoint_at(kOpenAIBaseUrl)) {}

  std::string provider = "openai";
  // False for a service reached without a key: no Authorization header.
  bool sends_api_key = true;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  ProviderProfile profile;
};

OpenAICompatConfig openai_compat_config_new(std::string api_key);
// Stores `base_url` less one trailing "/".
OpenAICompatConfig openai_compat_config_with_base_url(OpenAICompatConfig config, std::string_view base_url);
OpenAICompatConfig openai_compat_config_with_api_key_source(OpenAICompatConfig config,
                                                            std::optional<std::string> source);
inline OpenAICompatConfig clone_openai_compat_config(const OpenAICompatConfig& config) { return config; }

// The policy a configuration-level retry count stands for.
transport::RetryPolicy retry_policy_with_max_retries(std::uint32_t max_retries);

// What the OpenAI media models and the files manager are made from. Both
// throw CoreError InvalidArgument for a base URL no request could go to.
struct OpenAIModelSettings {
  std::string model_id;
  OpenAICompatConfig config;
};
OpenAIModelSettings openai_model_new(const OpenAICompatConfig& config, std::string model_id);
OpenAICompatConfig openai_files_new(const OpenAICompatConfig& config);

// The provider options as `describe` reports them: the six keys in order,
// absent ones as null. Values of credential headers are redacted.
core::Json provider_options_to_json(const core::ProviderOptions& options);

// The record that `describe` gives for a model of this configuration; it
// never holds the key.
core::ProviderRecord openai_compat_provider_record(std::string_view provider_id, std::string_view model_id,
                                                   const OpenAICompatConfig& config);

}  // namespace drelvo::providers::openai
