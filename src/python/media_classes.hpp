// The media classes of the module: EmbeddingModel, SpeechModel, ImageModel,
// TranscriptionModel, RerankingModel, VideoModel, SearchModel and Files.
// Each holds one shared model of its interface and offers one method that
// runs the model's operation once, without the interpreter lock while it
// waits, and returns the result as JSON text. The factories wrap what they
// build with the `new_...` functions.
#pragma once

#include <Python.h>

#include "core/media/media_models.hpp"
#include "python/heap_class.hpp"
#include "python/py_ref.hpp"

namespace drelvo::python {

template <class Ptr>
struct MediaContents {
  Ptr model;
};

// What the eight classes share: their contents.
template <class Ptr>
struct MediaClass {
  using Contents = MediaContents<Ptr>;
};

struct EmbeddingModelClass : MediaClass<core::EmbeddingModelPtr> {
  static constexpr const char* kName = "EmbeddingModel";
  static constexpr const char* kDoc =
      "An embedding model, made by `openai_embedding`, `cohere_embedding` or\n"
      "`google_embedding`; `embed` turns texts into vectors.";
  static PyMethodDef* methods();
};
struct SpeechModelClass : MediaClass<core::SpeechModelPtr> {
  static constexpr const char* kName = "SpeechModel";
  static constexpr const char* kDoc =
      "A text-to-speech model, made by `openai_speech`; `generate` speaks a text.";
  static PyMethodDef* methods();
};
struct ImageModelClass : MediaClass<core::ImageModelPtr> {
  static constexpr const char* kName = "ImageModel";
  static constexpr const char* kDoc =
      "An image model, made by `openai_image` or `google_image`; `generate`\n"
      "makes images from a prompt.";
  static PyMethodDef* methods();
};
// Also what a live transcription session is started from.
struct TranscriptionModelClass : MediaClass<core::TranscriptionModelPtr> {
  static constexpr const char* kName = "TranscriptionModel";
  static constexpr const char* kDoc =
      "A speech-to-text model, made by `openai_transcription`; `generate`\n"
      "transcribes an audio file, and `start_transcription_session` opens a live\n"
      "session on a realtime model.";
  static PyMethodDef* methods();
};
struct RerankingModelClass : MediaClass<core::RerankingModelPtr> {
  static constexpr const char* kName = "RerankingModel";
  static constexpr const char* kDoc =
      "A reranking model, made by `cohere_reranking`; `rerank` orders documents\n"
      "by their relevance to a query.";
  static PyMethodDef* methods();
};
struct VideoModelClass : MediaClass<core::VideoModelPtr> {
  static constexpr const char* kName = "VideoModel";
  static constexpr const char* kDoc =
      "A video model, made by `google_video`; `generate` makes a video and\n"
      "waits until it is ready.";
  static PyMethodDef* methods();
};
struct SearchModelClass : MediaClass<core::SearchModelPtr> {
  static constexpr const char* kName = "SearchModel";
  static constexpr const char* kDoc =
      "A web search model, made by `tavily_search`; `search` runs a query.";
  static PyMethodDef* methods();
};
struct FilesClass : MediaClass<core::FilesPtr> {
  static constexpr const char* kName = "Files";
  static constexpr const char* kDoc =
      "A file uploader, made by `openai_files`; `upload_file` sends a file to\n"
      "the service and gives back its reference.";
  static PyMethodDef* methods();
};

PyRef new_embedding_model(core::EmbeddingModelPtr model);
PyRef new_speech_model(core::SpeechModelPtr model);
PyRef new_image_model(core::ImageModelPtr model);
PyRef new_transcription_model(core::TranscriptionModelPtr model);
PyRef new_reranking_model(core::RerankingModelPtr model);
PyRef new_video_model(core::VideoModelPtr model);
PyRef new_search_model(core::SearchModelPtr model);
PyRef new_files(core::FilesPtr files);

}  // namespace drelvo::python
