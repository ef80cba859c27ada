// The settings of the Gemini API (key, base URL, retry policy), the error
// body both Google endpoints answer with, and the model's part of a
// request path, which Gemini and Vertex AI share.
#pragma once

#include <string>
#include <string_view>

#include "providers/common/endpoint.hpp"

namespace drelvo::providers::google {

inline constexpr std::string_view kGeminiBaseUrl = "https://generativelanguage.googleapis.com/v1beta";

// The error body of the Google services: the message at "error"."message",
// the code (a status name) at "error"."status".
// A RESOURCE_EXHAUSTED error's details hold the wait it asks for.
inline constexpr std::string_view kErrorStatusPath[] = {"error", "status"};
inline constexpr std::string_view kErrorDetailsPath[] = {"error", "details"};
inline constexpr transport::ErrorBodyPaths kGoogleErrorPaths{
    .message_path = common::kErrorMessagePath, .code_path = kErrorStatusPath, .details_path = kErrorDetailsPath};

// The key goes out in the "x-goog-api-key" header.
struct GoogleSettings : common::Endpoint {
  GoogleSettings() : common::Endpoint(common::endpoint_at(kGeminiBaseUrl, kGoogleErrorPaths)) {}
};

GoogleSettings google_settings_new(std::string api_key);
// Stores `base_url` less one trailing "/".
GoogleSettings google_settings_with_base_url(GoogleSettings settings, std::string_view base_url);

// The model's part of the request path: a bare model name becomes
// "models/{id}"; an id holding "/" is a path of its own (a tuned model's
// resource name, a publisher model path, "endpoints/{n}"). Every segment is
// percent-encoded, so an id cannot add a query, a method suffix or leave
// its place in the path; empty, "." and ".." segments throw CoreError
// InvalidArgument naming `service` ("Google", "Vertex").
std::string model_resource_path(std::string_view model_id, std::string_view service);

}  // namespace drelvo::providers::google
