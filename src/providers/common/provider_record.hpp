// The record a model's `describe` gives: who serves it and where, never the
// key itself ("explicit" stands for a key passed by the caller).
#pragma once

#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"
#include "core/recording/records.hpp"

namespace drelvo::providers::common {

core::ProviderRecord provider_record(std::string provider, const std::string& model_id, const std::string& base_url,
                                     const std::optional<std::string>& api_key_source,
                                     std::optional<core::Json> provider_options);

}  // namespace drelvo::providers::common
