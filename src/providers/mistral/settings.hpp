// The settings of the Mistral chat service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/retry_policy.hpp"

namespace drelvo::providers::mistral {

inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai/v1";

struct MistralSettings {
  std::string api_key;
  std::string base_url{kMistralBaseUrl};
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

MistralSettings mistral_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
MistralSettings mistral_settings_with_base_url(MistralSettings settings, std::string_view base_url);

}  // namespace drelvo::providers::mistral
