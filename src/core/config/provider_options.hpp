// The provider configuration document of `provider` and `create_provider`,
// merged by the provider registry with the provider's own entry.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

class JsonReader;

struct ProviderOptions {
  std::optional<std::string> base_url;
  std::optional<StringMap<std::string>> headers;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::uint32_t> max_retries;
  std::optional<Json> body_overrides;
};

void read_json(JsonReader& r, ProviderOptions& out);
ProviderOptions parse_provider_options(std::string_view text);

}  // namespace drelvo::core
