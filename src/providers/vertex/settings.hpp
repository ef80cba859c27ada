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

// The location names a host, so it must be one DNS label: lowercase
// letters, digits and "-", 1 to 63 characters, no "-" at either end.
// Throws CoreError InvalidArgument naming the value otherwise.
void check_vertex_location(std::string_view location);
// A project id (lowercase letters, digits, "-") or the legacy
// "domain.com:project" form. Throws CoreError InvalidArgument otherwise.
void check_vertex_project(std::string_view project);

// The service host chosen by location, then
// "/v1beta1/projects/{project}/locations/{location}/publishers/google" with
// both percent-encoded. Checks both first (see above), so a location can
// never move the request to another host.
std::string vertex_base_url(std::string_view project, std::string_view location);

// Throws CoreError InvalidArgument for a bad project or location.
VertexSettings vertex_settings_new(std::string access_token, std::string project, std::string location);
// Stores `base_url` less one trailing "/".
VertexSettings vertex_settings_with_base_url(VertexSettings settings, std::string_view base_url);

// The model's part of the request path: a bare model name becomes
// "models/{id}"; an id holding "/" is a path of its own (a publisher model
// path, "endpoints/{n}"). Every segment is percent-encoded, so an id cannot
// add a query, a method suffix or leave its place in the path; empty, "."
// and ".." segments throw CoreError InvalidArgument.
std::string vertex_model_path(std::string_view model_id);

}  // namespace drelvo::providers::vertex
