// One language-model call as the body of a generateContent (or
// streamGenerateContent) request; the same body serves both methods and
// both the Gemini API and Vertex AI.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"
#include "core/model/call_options.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::google {

struct GeminiRequest {
  core::Json body;
  // Files left out of the contents, then cut schema references of the
  // response format, then the tool conversion's.
  std::vector<core::Warning> warnings;
};

// Throws CoreError InvalidArgument only for a schema nested too deeply.
GeminiRequest build_gemini_request_body(std::string_view model_id, const core::CallOptions& options);

}  // namespace drelvo::providers::google
