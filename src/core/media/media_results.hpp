// What the media operations give back to Python: speech, images, videos,
// uploads, search results, embeddings and rankings, with their JSON writers.
// Every listed key is always written; absent values are written as null.
// Transcription results live in transcription_results.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/string_map.hpp"
#include "core/model/header_map.hpp"
#include "core/model/file_data.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

// Provider name to that provider's values, as the media models report them.
using MediaProviderMetadata = StringMap<Json>;

// The response of a call that knows only its headers and body.
struct MediaResponse {
  std::optional<HeaderMap> headers;
  std::optional<Json> body;
};

// The request as sent, written as {"body": body or null}.
template <class Body>
struct MediaRequest {
  std::optional<Body> body;
};

template <class Body>
void write_json(JsonWriter& w, const MediaRequest<Body>& request) {
  w.begin_object().member("body", request.body, IfAbsent::Null).end_object();
}

struct SpeechResult {
  using Request = MediaRequest<Json>;
  FileData audio;  // Binary when the model hands over the raw bytes
  std::vector<Warning> warnings;
  std::optional<Request> request;
  ResponseMetadata response;  // timestamp, model_id, headers, body
  std::optional<MediaProviderMetadata> provider_metadata;
};

// All images of one result share one form.
struct GeneratedImages {
  struct Binary {
    std::vector<std::vector<std::uint8_t>> images;
  };
  struct Base64 {
    std::vector<std::string> images;
  };
  std::variant<Binary, Base64> value;
};

struct ImageUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::uint32_t> total_tokens;
};

struct ImageResult {
  GeneratedImages images;
  std::vector<Warning> warnings;
  std::optional<MediaProviderMetadata> provider_metadata;
  ResponseMetadata response;  // timestamp, model_id, headers
  std::optional<ImageUsage> usage;
};

struct GeneratedVideo {
  struct Url {
    std::string url;
    std::string media_type;
  };
  struct Base64 {
    std::string data;
    std::string media_type;
  };
  struct Binary {
    std::vector<std::uint8_t> data;
    std::string media_type;
  };
  std::variant<Url, Base64, Binary> value;
};

struct VideoResult {
  std::vector<GeneratedVideo> videos;
  std::vector<Warning> warnings;
  std::optional<MediaProviderMetadata> provider_metadata;
  ResponseMetadata response;  // timestamp, model_id, headers
};

struct UploadFileResult {
  StringMap<std::string> provider_reference;  // provider name to its reference for the file
  std::optional<std::string> media_type;
  std::optional<std::string> filename;
  std::optional<MediaProviderMetadata> provider_metadata;
  std::vector<Warning> warnings;
};

struct SearchResultItem {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> content;
  std::optional<std::string> raw_content;
  std::optional<double> score;
  std::optional<MediaProviderMetadata> provider_metadata;
};

struct SearchResult {
  std::vector<SearchResultItem> results;
  std::optional<std::string> answer;
  std::optional<MediaProviderMetadata> provider_metadata;
  std::vector<Warning> warnings;
  std::optional<MediaResponse> response;
};

struct EmbeddingUsage {
  std::uint32_t tokens = 0;
};

struct EmbeddingResult {
  std::vector<std::vector<float>> embeddings;  // written in their shortest 32-bit form
  std::optional<EmbeddingUsage> usage;
  std::optional<MediaProviderMetadata> provider_metadata;
  std::optional<MediaResponse> response;
  std::vector<Warning> warnings;
};

struct RankingEntry {
  std::uint32_t index = 0;
  double relevance_score = 0;
};

struct RerankingResult {
  std::vector<RankingEntry> ranking;
  std::optional<MediaProviderMetadata> provider_metadata;
  std::optional<std::vector<Warning>> warnings;  // the one result whose warnings may be absent
  std::optional<ResponseMetadata> response;       // id, timestamp, model_id, headers, body
};

std::string serialize_speech_result(const SpeechResult& result);
std::string serialize_image_result(const ImageResult& result);
std::string serialize_video_result(const VideoResult& result);
std::string serialize_upload_file_result(const UploadFileResult& result);
std::string serialize_search_result(const SearchResult& result);
std::string serialize_embedding_result(const EmbeddingResult& result);
std::string serialize_reranking_result(const RerankingResult& result);

}  // namespace drelvo::core
