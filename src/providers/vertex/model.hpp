// The Vertex AI language model: the Gemini dialect on a Vertex endpoint.
// Only the URL (project, location, publisher or tuned-model endpoint), the
// credential and the provider id are its own; the request body, the answer
// mapping and the stream reader are the dialect's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/model/language_model.hpp"
#include "providers/vertex/settings.hpp"

namespace drelvo::providers::vertex {

class VertexModel final : public core::LanguageModelV4 {
 public:
  // Throws CoreError InvalidArgument for a tuned-model endpoint with an
  // Express Mode API key, a base URL that is no http(s) URL, or a model id
  // that cannot be a path (see `vertex_model_path`).
  VertexModel(VertexSettings settings, std::string model_id);

  std::string_view provider() const override { return "google.vertex"; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  VertexSettings settings_;
  std::string model_id_;
  std::string model_url_;  // the method suffix follows
};

std::shared_ptr<core::LanguageModelV4> new_vertex_model(const VertexSettings& settings, std::string model_id);

// The URL of the model without the method suffix. A bare model id goes
// under the base URL (".../publishers/google") as "models/{id}"; an id
// naming a "publishers/..." model or a tuned model's "endpoints/..." goes
// under the project's location (the base less "/publishers/google"); a full
// "projects/..." name goes under the API version (the base less its
// "/projects/{p}/locations/{l}/publishers/google"). Other ids holding "/"
// follow the base as they are.
std::string vertex_model_url(std::string_view base_url, std::string_view model_id);

}  // namespace drelvo::providers::vertex
