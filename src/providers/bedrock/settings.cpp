/*
 * Builds the Bedrock settings and the per-model settings made from them. The latter are copied
 * from a const source, so one set of settings can serve several models.
 */
#include "providers/bedrock/settings.hpp"

#include "providers/common/endpoint.hpp"

namespace drelvo::providers::bedrock {

BedrockSettings bedrock_settings_new(std::string access_key_id, std::string secret_access_key, std::string region) {
  BedrockSettings settings;
  settings.base_url = "https://bedrock-runtime." + region + ".amazonaws.com";
  // The credentials copy the region here, before the next statement moves it away; in the other
  // order they would be given a moved-from string.
  settings.auth = common::AwsCredentials{std::move(access_key_id), std::move(secret_access_key), region, std::nullopt};
  settings.region = std::move(region);
  return settings;
}

BedrockSettings bedrock_settings_with_base_url(BedrockSettings settings, std::string_view base_url) {
  return common::with_base_url(std::move(settings), base_url);
}

BedrockModelSettings bedrock_model_new(const BedrockSettings& settings, std::string model_id) {
  return {std::move(model_id), settings.base_url, settings.auth, settings.api_key_source, settings.retry};
}

}  // namespace drelvo::providers::bedrock
