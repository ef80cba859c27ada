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

// What the eight classes share: their contents and no class docstring.
template <class Ptr>
struct MediaClass {
  using Contents = MediaContents<Ptr>;
  static constexpr const char* kDoc = nullptr;
};

struct EmbeddingModelClass : MediaClass<core::EmbeddingModelPtr> {
  static constexpr const char* kName = "EmbeddingModel";
  static PyMethodDef* methods();
};
struct SpeechModelClass : MediaClass<core::SpeechModelPtr> {
  static constexpr const char* kName = "SpeechModel";
  static PyMethodDef* methods();
};
struct ImageModelClass : MediaClass<core::ImageModelPtr> {
  static constexpr const char* kName = "ImageModel";
  static PyMethodDef* methods();
};
// Also what a live transcription session is started from.
struct TranscriptionModelClass : MediaClass<core::TranscriptionModelPtr> {
  static constexpr const char* kName = "TranscriptionModel";
  static PyMethodDef* methods();
};
struct RerankingModelClass : MediaClass<core::RerankingModelPtr> {
  static constexpr const char* kName = "RerankingModel";
  static PyMethodDef* methods();
};
struct VideoModelClass : MediaClass<core::VideoModelPtr> {
  static constexpr const char* kName = "VideoModel";
  static PyMethodDef* methods();
};
struct SearchModelClass : MediaClass<core::SearchModelPtr> {
  static constexpr const char* kName = "SearchModel";
  static PyMethodDef* methods();
};
struct FilesClass : MediaClass<core::FilesPtr> {
  static constexpr const char* kName = "Files";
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
