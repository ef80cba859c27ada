// Every media model's reading of a service answer body, each followed by
// the writing of the result it gives, as a table: for the fuzz target over
// the answer readers and for the test of the hostile answers it found.
#pragma once

#include <string_view>
#include <utility>

#include "core/media/media_results.hpp"
#include "core/media/transcription_results.hpp"
#include "providers/cohere/embedding_model.hpp"
#include "providers/cohere/reranking_model.hpp"
#include "providers/common/endpoint.hpp"
#include "providers/google/embedding_model.hpp"
#include "providers/google/image_model.hpp"
#include "providers/google/settings.hpp"
#include "providers/google/video_model.hpp"
#include "providers/openai/embedding_model.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image_model.hpp"
#include "providers/openai/realtime_transcription.hpp"
#include "providers/openai/transcription_model.hpp"
#include "providers/tavily/search_model.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::test {

struct MediaAnswerReader {
  const char* name;
  void (*read)(std::string_view body);
};

inline core::UploadFileCallOptions upload_options_for_reading() {
  core::UploadFileCallOptions options;
  options.data.value = core::UploadFileData::Text{"x"};
  options.media_type = "text/plain";
  options.filename = "a.txt";
  return options;
}

inline void read_video_poll(std::string_view body) {
  core::VideoResult result;
  if (auto outcome = providers::google::google_video_operation_outcome(body)) {
    result.videos = std::move(outcome->videos);
    result.warnings = std::move(outcome->warnings);
  }
  core::serialize_video_result(result);
}

inline void read_realtime_event(std::string_view body) {
  for (const auto& item : providers::openai::read_realtime_event(body, true, "en").items) {
    if (const auto* part = std::get_if<core::TranscriptionStreamPart>(&item)) {
      core::serialize_transcription_stream_part(*part);
    }
  }
}

inline constexpr MediaAnswerReader kMediaAnswerReaders[] = {
    {"openai embedding",
     [](std::string_view b) { core::serialize_embedding_result(providers::openai::openai_embedding_result(b, {})); }},
    {"openai image", [](std::string_view b) { core::serialize_image_result(providers::openai::openai_image_result(b)); }},
    {"openai transcription",
     [](std::string_view b) { core::serialize_transcription_result(providers::openai::openai_transcription_result(b)); }},
    {"openai upload",
     [](std::string_view b) {
       core::serialize_upload_file_result(providers::openai::openai_upload_result(b, upload_options_for_reading()));
     }},
    {"cohere embedding",
     [](std::string_view b) { core::serialize_embedding_result(providers::cohere::cohere_embedding_result(b, {})); }},
    {"cohere reranking",
     [](std::string_view b) { core::serialize_reranking_result(providers::cohere::cohere_reranking_result(b, {})); }},
    {"google embedding, one text",
     [](std::string_view b) {
       core::serialize_embedding_result(providers::google::google_embedding_result(b, {}, true));
     }},
    {"google embedding, batch",
     [](std::string_view b) {
       core::serialize_embedding_result(providers::google::google_embedding_result(b, {}, false));
     }},
    {"gemini image",
     [](std::string_view b) {
       core::serialize_image_result(providers::google::google_image_result("gemini-2.5-flash-image", b));
     }},
    {"imagen",
     [](std::string_view b) {
       core::serialize_image_result(providers::google::google_image_result("imagen-4.0-generate-001", b));
     }},
    {"google video start", [](std::string_view b) { providers::google::google_video_operation_path(b); }},
    {"google video poll", read_video_poll},
    {"tavily search",
     [](std::string_view b) { core::serialize_search_result(providers::tavily::tavily_search_result(b, {})); }},
    {"realtime event", read_realtime_event},
    {"error answer, nested paths",
     [](std::string_view b) {
       transport::api_error_from_response(500, b, providers::common::kNestedErrorPaths).display();
     }},
    {"error answer, Google paths",
     [](std::string_view b) {
       transport::api_error_from_response(500, b, providers::google::kGoogleErrorPaths).display();
     }},
    {"error answer, Tavily paths",
     [](std::string_view b) {
       transport::api_error_from_response(500, b, providers::tavily::kTavilyErrorPaths).display();
     }},
};

}  // namespace drelvo::test
