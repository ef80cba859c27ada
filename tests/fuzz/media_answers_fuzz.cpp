// libFuzzer target: every media model's reading of a service answer, and the
// writing of the result it gives, either succeeds or fails with a CoreError.
// Nothing else may escape: anything else reaches Python as a panic. Each
// input is one answer body, handed to every reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/media_results.hpp"
#include "core/media/transcription_results.hpp"
#include "core/model/core_error.hpp"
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

namespace {

using namespace drelvo;
namespace openai = providers::openai;
namespace cohere = providers::cohere;
namespace google = providers::google;
namespace tavily = providers::tavily;

// A CoreError is an answer the call may give; anything else escapes and
// ends the run.
template <class F>
void read(F&& f) {
  try {
    f();
  } catch (const core::CoreError&) {
  }
}

core::UploadFileCallOptions upload_options() {
  core::UploadFileCallOptions options;
  options.data.value = core::UploadFileData::Text{"x"};
  options.media_type = "text/plain";
  options.filename = "a.txt";
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  read([&] { core::serialize_embedding_result(openai::openai_embedding_result(body, {})); });
  read([&] { core::serialize_image_result(openai::openai_image_result(body)); });
  read([&] { core::serialize_transcription_result(openai::openai_transcription_result(body)); });
  read([&] { core::serialize_upload_file_result(openai::openai_upload_result(body, upload_options())); });
  read([&] { core::serialize_embedding_result(cohere::cohere_embedding_result(body, {})); });
  read([&] { core::serialize_reranking_result(cohere::cohere_reranking_result(body, {})); });
  for (const bool single : {true, false}) {
    read([&] { core::serialize_embedding_result(google::google_embedding_result(body, {}, single)); });
  }
  for (const char* model : {"gemini-2.5-flash-image", "imagen-4.0-generate-001"}) {
    read([&] { core::serialize_image_result(google::google_image_result(model, body)); });
  }
  read([&] { google::google_video_operation_path(body); });
  read([&] {
    core::VideoResult result;
    if (auto videos = google::google_video_operation_videos(body, 200)) result.videos = std::move(*videos);
    core::serialize_video_result(result);
  });
  read([&] { core::serialize_search_result(tavily::tavily_search_result(body, {})); });
  read([&] {
    for (const auto& item : openai::read_realtime_event(body, true, "en").items) {
      if (const auto* part = std::get_if<core::TranscriptionStreamPart>(&item)) {
        core::serialize_transcription_stream_part(*part);
      }
    }
  });
  // Error answers, with every service's paths to the message and the code.
  for (const auto& paths : {providers::common::kNestedErrorPaths, google::kGoogleErrorPaths, tavily::kTavilyErrorPaths}) {
    read([&] { transport::api_error_from_response(500, body, paths).display(); });
  }
  return 0;
}
