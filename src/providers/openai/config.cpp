#include "providers/openai/config.hpp"

#include "core/redaction/sensitive_names.hpp"
#include "core/redaction/url_secrets.hpp"
#include "providers/common/base_url.hpp"

namespace drelvo::providers::openai {

using core::Json;

OpenAICompatConfig openai_compat_config_new(std::string api_key) {
  OpenAICompatConfig config;
  config.api_key = std::move(api_key);
  return config;
}

OpenAICompatConfig openai_compat_config_with_base_url(OpenAICompatConfig config, std::string_view base_url) {
  return common::with_base_url(std::move(config), base_url);
}

OpenAICompatConfig openai_compat_config_with_api_key_source(OpenAICompatConfig config,
                                                            std::optional<std::string> source) {
  config.api_key_source = std::move(source);
  return config;
}

transport::RetryPolicy retry_policy_with_max_retries(std::uint32_t max_retries) {
  transport::RetryPolicy policy;
  policy.max_retries = max_retries;
  return policy;
}

OpenAIModelSettings openai_model_new(const OpenAICompatConfig& config, std::string model_id) {
  common::check_base_url(config.base_url);
  return {std::move(model_id), config};
}

OpenAICompatConfig openai_files_new(const OpenAICompatConfig& config) {
  common::check_base_url(config.base_url);
  return config;
}

Json provider_options_to_json(const core::ProviderOptions& options) {
  const auto text_or_null = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(); };
  Json v = Json::object();
  v["base_url"] = text_or_null(options.base_url);
  if (options.headers) {
    Json headers = Json::object();
    for (const auto& [name, value] : *options.headers)
      headers[name] = core::is_sensitive_header(name) ? std::string(core::kRedacted) : value;
    v["headers"] = std::move(headers);
  } else {
    v["headers"] = nullptr;
  }
  v["organization"] = text_or_null(options.organization);
  v["project"] = text_or_null(options.project);
  v["max_retries"] = options.max_retries ? Json(*options.max_retries) : Json();
  v["body_overrides"] = options.body_overrides ? *options.body_overrides : Json();
  return v;
}

core::ProviderRecord openai_compat_provider_record(std::string_view provider_id, std::string_view model_id,
                                                   const OpenAICompatConfig& config) {
  core::ProviderOptions options;
  options.headers = config.headers;
  options.organization = config.organization;
  options.project = config.project;
  options.max_retries = config.retry.max_retries;
  options.body_overrides = config.body_overrides;

  core::ProviderRecord record;
  record.provider = provider_id;
  record.model_id = model_id;
  record.base_url = core::redact_url(config.base_url);
  record.api_key_source = config.api_key_source.value_or("explicit");
  record.profile = provider_profile_value(config.profile);
  record.provider_options = provider_options_to_json(options);
  return record;
}

}  // namespace drelvo::providers::openai
