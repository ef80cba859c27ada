// The eight media model interfaces: one per kind of work (embeddings, images,
// videos, speech, transcription, reranking, search, file upload). A provider
// model implements exactly one; the Python media classes hold it through its
// interface. Models are shared by `std::shared_ptr`, immutable and keep no
// per-call state. Failures are thrown as `CoreError`.
//
// The work operations borrow the model and their options: the caller keeps
// both alive and unchanged until the operation completes. Nothing is sent
// before the operation is first resumed; dropping it abandons the call.
//
// The limit operations are for callers that batch; no model compares a
// request with its own limit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/media/audio_options.hpp"
#include "core/media/embedding_options.hpp"
#include "core/media/image_video_options.hpp"
#include "core/media/media_results.hpp"
#include "core/media/reranking_options.hpp"
#include "core/media/search_options.hpp"
#include "core/media/transcription_results.hpp"
#include "core/media/transcription_stream.hpp"
#include "core/media/upload_options.hpp"

namespace drelvo::core {

class EmbeddingModelV4 {
 public:
  virtual ~EmbeddingModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual std::optional<std::uint32_t> max_embeddings_per_call() const = 0;
  virtual bool supports_parallel_calls() const = 0;
  virtual boost::asio::awaitable<EmbeddingResult> do_embed(const EmbeddingCallOptions& options) const = 0;
};

class ImageModelV4 {
 public:
  virtual ~ImageModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual std::optional<std::uint32_t> max_images_per_call() const = 0;
  virtual boost::asio::awaitable<ImageResult> do_generate(const ImageCallOptions& options) const = 0;
};

class VideoModelV4 {
 public:
  virtual ~VideoModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual std::optional<std::uint32_t> max_videos_per_call() const = 0;
  virtual boost::asio::awaitable<VideoResult> do_generate(const VideoCallOptions& options) const = 0;
};

class SpeechModelV4 {
 public:
  virtual ~SpeechModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual boost::asio::awaitable<SpeechResult> do_generate(const SpeechCallOptions& options) const = 0;
};

class TranscriptionModelV4 {
 public:
  virtual ~TranscriptionModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  // Transcribes one whole file.
  virtual boost::asio::awaitable<TranscriptionResult> do_generate(const TranscriptionCallOptions& options) const = 0;
  // Opens a live session; the operation owns its request (the audio source
  // included) and borrows only the model.
  virtual boost::asio::awaitable<TranscriptionStreamResult> do_stream(TranscriptionStreamRequest request) const = 0;
};

class RerankingModelV4 {
 public:
  virtual ~RerankingModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual boost::asio::awaitable<RerankingResult> do_rerank(const RerankingCallOptions& options) const = 0;
};

class SearchModelV4 {
 public:
  virtual ~SearchModelV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual boost::asio::awaitable<SearchResult> do_search(const SearchCallOptions& options) const = 0;
};

// Uploads files to a service; it has no model id.
class FilesV4 {
 public:
  virtual ~FilesV4() = default;
  std::string_view specification_version() const { return "v4"; }
  virtual std::string_view provider() const = 0;
  virtual boost::asio::awaitable<UploadFileResult> upload_file_op(const UploadFileCallOptions& options) const = 0;
};

using EmbeddingModelPtr = std::shared_ptr<const EmbeddingModelV4>;
using ImageModelPtr = std::shared_ptr<const ImageModelV4>;
using VideoModelPtr = std::shared_ptr<const VideoModelV4>;
using SpeechModelPtr = std::shared_ptr<const SpeechModelV4>;
using TranscriptionModelPtr = std::shared_ptr<const TranscriptionModelV4>;
using RerankingModelPtr = std::shared_ptr<const RerankingModelV4>;
using SearchModelPtr = std::shared_ptr<const SearchModelV4>;
using FilesPtr = std::shared_ptr<const FilesV4>;

}  // namespace drelvo::core
