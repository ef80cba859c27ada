// A service's Chat Completions dialect: which request features it takes and
// under which keys it wants the token limit and reports streamed usage.
#pragma once

#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {
class JsonReader;
}

namespace drelvo::providers::openai {

struct ProviderProfile {
  bool supports_top_k = true;
  bool supports_tools = true;
  bool supports_response_format = true;
  std::optional<std::string> max_tokens_key;
  std::optional<std::string> stream_usage_key;

  bool operator==(const ProviderProfile&) const = default;
};

// The profile object of the registry document and of registered providers:
// every key optional, flags refuse null, the two keys take null as absent.
void read_json(core::JsonReader& r, ProviderProfile& out);
void from_json_value(const core::Json& v, ProviderProfile& out);

// The profile as `describe` reports it.
core::Json provider_profile_value(const ProviderProfile& profile);

}  // namespace drelvo::providers::openai
