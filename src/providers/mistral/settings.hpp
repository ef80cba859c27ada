// The settings of the Mistral chat service: the shared endpoint record (the
// key goes out as a bearer token).
#pragma once

#include <string>
#include <string_view>

#include "providers/common/endpoint.hpp"

namespace drelvo::providers::mistral {

inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai/v1";

// Message and code at the top level of an error body.
inline constexpr std::string_view kErrorMessagePath[] = {"message"};
inline constexpr std::string_view kErrorTypePath[] = {"type"};
inline constexpr transport::ErrorBodyPaths kMistralErrorPaths{kErrorMessagePath, kErrorTypePath};

struct MistralSettings : common::Endpoint {
  MistralSettings() : common::Endpoint(common::endpoint_at(kMistralBaseUrl, kMistralErrorPaths)) {}
};

MistralSettings mistral_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
MistralSettings mistral_settings_with_base_url(MistralSettings settings, std::string_view base_url);

}  // namespace drelvo::providers::mistral
