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

struct EmbeddingModelClass {
  using Contents = MediaContents<core::EmbeddingModelPtr>;
  static constexpr const char* kName = "EmbeddingModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct SpeechModelClass {
  using Contents = MediaContents<core::SpeechModelPtr>;
  static constexpr const char* kName = "SpeechModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct ImageModelClass {
  using Contents = MediaContents<core::ImageModelPtr>;
  static constexpr const char* kName = "ImageModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

// Also what a live transcription session is started from.
struct TranscriptionModelClass {
  using Contents = MediaContents<core::TranscriptionModelPtr>;
  static constexpr const char* kName = "TranscriptionModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct RerankingModelClass {
  using Contents = MediaContents<core::RerankingModelPtr>;
  static constexpr const char* kName = "RerankingModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct VideoModelClass {
  using Contents = MediaContents<core::VideoModelPtr>;
  static constexpr const char* kName = "VideoModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct SearchModelClass {
  using Contents = MediaContents<core::SearchModelPtr>;
  static constexpr const char* kName = "SearchModel";
  static constexpr const char* kDoc = nullptr;
  static PyMethodDef* methods();
};

struct FilesClass {
  using Contents = MediaContents<core::FilesPtr>;
  static constexpr const char* kName = "Files";
  static constexpr const char* kDoc = nullptr;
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
