// The endpoint record: where a service is reached and what every request to
// it carries, the members that each service's settings would otherwise
// repeat. A service's settings record derives from it and adds its own
// members (provider id, API version, account headers); the service call
// reads it. Not here: how the key is sent (auth.hpp) and the URL paths,
// which belong to the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "providers/common/request_helpers.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::providers::common {

// Message at "error"."message", code at "error"."code" when that is a text
// (OpenAI's `context_length_exceeded`, Azure's `content_filter`), else at
// "error"."type": the error body of OpenAI and its compatible services,
// Azure, xAI and Anthropic.
inline constexpr std::string_view kErrorMessagePath[] = {"error", "message"};
inline constexpr std::string_view kErrorCodePath[] = {"error", "code"};
inline constexpr std::string_view kErrorTypePath[] = {"error", "type"};
inline constexpr transport::ErrorBodyPaths kNestedErrorPaths{
    .message_path = kErrorMessagePath, .code_path = kErrorCodePath, .alt_code_path = kErrorTypePath};

struct Endpoint {
  std::string api_key;
  std::string base_url;  // the API root that request paths are appended to
  std::optional<std::string> api_key_source;  // "explicit" when absent
  transport::RetryPolicy retry;
  // Sent on every request after the service's own headers, before the call's.
  std::optional<core::StringMap<std::string>> headers;
  // Merged into every request body, with the call's own merged over them.
  std::optional<core::Json> body_overrides;
  transport::ErrorBodyPaths error_paths = kNestedErrorPaths;
};

// An endpoint at `base_url`; every other member has its default.
inline Endpoint endpoint_at(std::string_view base_url, transport::ErrorBodyPaths error_paths = kNestedErrorPaths) {
  Endpoint endpoint;
  endpoint.base_url = base_url;
  endpoint.error_paths = error_paths;
  return endpoint;
}

// New settings of a service that hold `api_key`; the rest has the service's defaults.
template <class Settings>
Settings settings_with_api_key(std::string api_key) {
  Settings settings;
  settings.api_key = std::move(api_key);
  return settings;
}

// The base-URL setter of the settings records: `base_url` less one trailing "/".
template <class Settings>
Settings with_base_url(Settings settings, std::string_view base_url) {
  settings.base_url = strip_trailing_slash(base_url);
  return settings;
}

}  // namespace drelvo::providers::common
