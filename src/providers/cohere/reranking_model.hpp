// The Cohere reranking model: one "/rerank" request per call, the service's
// ranking returned in the order it was sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/media/media_models.hpp"
#include "providers/cohere/settings.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::cohere {

struct CohereRerankingResult {
  std::uint32_t index = 0;
  double relevance_score = 0;
};

struct CohereRerankingResponse {
  std::optional<std::string> id;
  std::vector<CohereRerankingResult> results;
};

// Throws the reader's data error when the value does not fit.
CohereRerankingResponse read_cohere_reranking_response(const core::Json& value);

// The "/rerank" body and the warnings of building it (object documents are
// sent as their compact JSON text).
// The ranking of an answer body, in the service's order, with its id, the
// headers and the body; throws CoreError.
core::RerankingResult cohere_reranking_result(std::string_view body, transport::HeaderMap headers);

struct CohereRerankingRequest {
  core::Json body;
  std::vector<core::Warning> warnings;
};
CohereRerankingRequest cohere_reranking_request(std::string_view model_id, const core::RerankingCallOptions& options);

core::RerankingModelPtr new_cohere_reranking_model(CohereModelSettings settings);

}  // namespace drelvo::providers::cohere
