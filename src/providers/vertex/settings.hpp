// The settings of Vertex AI: credential (an access token or an Express Mode
// API key), the project's and location's base URL, and the retry policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/common/endpoint.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::vertex {

// The error body of the Google services (Gemini, Vertex, the media models):
// the code is the status name at "error"."status".
inline constexpr std::string_view kErrorStatusPath[] = {"error", "status"};
inline constexpr transport::ErrorBodyPaths kGoogleErrorPaths{common::kErrorMessagePath, kErrorStatusPath};

struct VertexAuth {
  enum class Kind : std::uint8_t { BearerToken, ApiKey };
  Kind kind = Kind::BearerToken;
  std::string credential;
};

struct VertexSettings {
  VertexAuth auth;
  std::string base_url;
  std::string project;
  std::string location;
  std::optional<std::string> api_key_source;
  transport::RetryPolicy retry;
};

// The service host chosen by location, then
// "/v1beta1/projects/{project}/locations/{location}/publishers/google".
std::string vertex_base_url(std::string_view project, std::string_view location);

VertexSettings vertex_settings_new(std::string access_token, std::string project, std::string location);
// Stores `base_url` less one trailing "/".
VertexSettings vertex_settings_with_base_url(VertexSettings settings, std::string_view base_url);

}  // namespace drelvo::providers::vertex
