/*
 * Fills the descriptive record from a model's settings; the key is not even a parameter, only the
 * name of its source.
 */
#include "providers/common/provider_record.hpp"
#include "core/redaction/url_secrets.hpp"

#include <nlohmann/json.hpp>

namespace drelvo::providers::common {

core::ProviderRecord provider_record(std::string provider, const std::string& model_id, const std::string& base_url,
                                     const std::optional<std::string>& api_key_source,
                                     std::optional<core::Json> provider_options) {
  core::ProviderRecord record;
  record.provider = std::move(provider);
  record.model_id = model_id;
  // A base URL can hold credentials in its user part or query, so it goes through redaction before
  // it is stored.
  record.base_url = core::redact_url(base_url);
  record.api_key_source = api_key_source.value_or("explicit");
  record.provider_options = std::move(provider_options);
  return record;
}

}  // namespace drelvo::providers::common
