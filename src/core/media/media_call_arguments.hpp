// The call options of a media method that takes part of them as arguments
// (the texts to embed, the documents and query to rank, the audio or file
// and its type): what of the caller's options document counts, and the
// warnings for what of it does not. A member the document must hold but an
// argument replaces is named in a warning when it holds something else than
// that argument; left empty, it is the placeholder its reader asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/media/audio_options.hpp"
#include "core/media/embedding_options.hpp"
#include "core/media/reranking_options.hpp"
#include "core/media/search_options.hpp"
#include "core/media/upload_options.hpp"
#include "core/model/timeout_configuration.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

// Every member of `given` but `values`, which `values` replaces.
EmbeddingCallOptions embedding_call_options(std::vector<std::string> values, std::optional<EmbeddingCallOptions> given,
                                            std::vector<Warning>& warnings);

// `top_n`, `provider_options`, `headers` and `timeout` of `given`; the
// documents and the query are the arguments.
RerankingCallOptions reranking_call_options(std::string query, RerankingDocuments documents,
                                            std::optional<RerankingCallOptions> given, std::vector<Warning>& warnings);

// `provider_options`, `headers` and `timeout` of `given`; the audio (as
// base64 text) and its type are the arguments.
TranscriptionCallOptions transcription_call_options(std::string audio_base64, std::string media_type,
                                                    std::optional<TranscriptionCallOptions> given,
                                                    std::vector<Warning>& warnings);

// `filename`, `provider_options` and `timeout` of `given`; the content (as
// base64 text) and its type are the arguments.
UploadFileCallOptions upload_file_call_options(std::string data_base64, std::string media_type,
                                               std::optional<UploadFileCallOptions> given,
                                               std::vector<Warning>& warnings);

// `given` whole, its own query included; without it, the query alone. A
// `query` argument that is not the one searched is named in a warning.
SearchCallOptions search_call_options(std::string query, std::optional<SearchCallOptions> given,
                                      std::vector<Warning>& warnings);

// A media call reads its answer whole: of its time limits only `total_ms`
// applies, and the others are named in a warning.
void warn_stream_time_limits(const std::optional<TimeoutConfiguration>& timeout, std::vector<Warning>& warnings);

}  // namespace drelvo::core
