// The Gemini language model, and what it shares with the Vertex AI model:
// both send the dialect's request body through the shared service call and
// read the answer with the same response mapping and stream reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/google/convert_response.hpp"
#include "providers/google/settings.hpp"
#include "transport/json_request.hpp"

namespace drelvo::providers::google {

class GeminiModel final : public core::LanguageModelV4 {
 public:
  // Throws CoreError InvalidArgument for a base URL that is no http(s) URL
  // or a model id that cannot be a path (see `model_resource_path`).
  GeminiModel(GoogleSettings settings, std::string model_id);

  std::string_view provider() const override { return "google.generative-ai"; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  GoogleSettings settings_;
  std::string model_id_;
  std::string model_url_;  // base URL, "/", the model's path; the method suffix follows
};

std::shared_ptr<core::LanguageModelV4> new_google_language_model(const GoogleSettings& settings, std::string model_id);

// The result of a complete answer; a blocked prompt's answer is empty and
// finishes "content-filter" with the block reason. Throws CoreError: the
// JSON reader's error for a body of the wrong shape, InvalidResponseData "no
// candidates in response" for any other answer without candidates.
core::GenerateResult gemini_generate_result(transport::BufferedResponse response, core::Json request_body,
                                            std::vector<core::Warning> warnings, GeminiHost host);

}  // namespace drelvo::providers::google
