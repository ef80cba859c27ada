/*
 * Turns the media result structs into JSON text. Each public serializer passes its result and the
 * matching write function to write_document, which owns the output string and runs one JsonWriter
 * over it. The write functions emit their members straight to that writer in a fixed order, so the
 * order of the calls is the order of the keys. Variants go through write_keyed, and response
 * metadata goes to serialize_response_metadata with a form chosen for the result type. Every key
 * must be followed by exactly one value, and every begin by its end, or the text is not valid
 * JSON.
 */
#include "core/media/media_results.hpp"

#include <span>
#include <type_traits>

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

// Looked up by the variant's index, so the order must be that of GeneratedImages::value: 0 is
// Binary, 1 is Base64.
constexpr std::string_view kGeneratedImagesNames[] = {"Binary", "Base64"};
// Follows GeneratedVideo::value, whose order differs from that of the images: here Base64 is 1 and
// Binary is 2. A new alternative needs its name at the same position.
constexpr std::string_view kGeneratedVideoNames[] = {"Url", "Base64", "Binary"};

// Writes the key before looking at the response, so an absent one still leaves "response":null. A
// present response without headers or body becomes an object holding nulls instead.
void write_media_response(JsonWriter& w, std::string_view key, const std::optional<MediaResponse>& response) {
  w.key(key);
  if (!response) {
    w.null();
    return;
  }
  w.begin_object();
  w.member("headers", response->headers, IfAbsent::Null).member("body", response->body, IfAbsent::Null);
  w.end_object();
}

// {"Kind":content}, the kind named by the variant's index.
template <class Variant, class Content>
void write_keyed(JsonWriter& w, const Variant& v, std::span<const std::string_view> names, Content content) {
  // The key is left open for `content`, which must write exactly one value. Base64 images have
  // index 1, which gives {"Base64":[...]}.
  w.begin_object().key(names[v.index()]);
  std::visit(content, v);
  w.end_object();
}

// Result is deduced from both arguments, so pairing a result with another type's write function
// does not compile.
template <class Result>
std::string write_document(const Result& result, void (*write)(JsonWriter&, const Result&)) {
  std::string out;
  JsonWriter w(out);
  write(w, result);
  return out;
}

void write_speech(JsonWriter& w, const SpeechResult& r) {
  w.begin_object();
  w.member("audio", r.audio).member("warnings", r.warnings);
  w.member("request", r.request, IfAbsent::Null);
  // serialize_response_metadata supplies only the value, so the key has to be written first.
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::Transcription, w);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.end_object();
}

void write_image(JsonWriter& w, const ImageResult& r) {
  w.begin_object().key("images");
  // Both alternatives name their member `images`, so one generic lambda serves both, and the
  // element type selects how w.write treats it.
  write_keyed(w, r.images.value, kGeneratedImagesNames, [&](const auto& kind) { w.write(kind.images); });
  w.member("warnings", r.warnings);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::ImageVideo, w);
  w.key("usage");
  // A usage that is present but has no counts is written as an object of three nulls, which
  // readers can tell from "usage":null.
  if (r.usage) {
    w.begin_object();
    w.member("input_tokens", r.usage->input_tokens, IfAbsent::Null);
    w.member("output_tokens", r.usage->output_tokens, IfAbsent::Null);
    w.member("total_tokens", r.usage->total_tokens, IfAbsent::Null);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void write_video(JsonWriter& w, const VideoResult& r) {
  w.begin_object().key("videos").begin_array();
  for (const auto& video : r.videos) {
    write_keyed(w, video.value, kGeneratedVideoNames, [&](const auto& kind) {
      w.begin_object();
      // The choice must be made at compile time: Url has no `data` and the other two kinds have no
      // `url`, so a plain `if` would not compile.
      if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, GeneratedVideo::Url>)
        w.member("url", kind.url);
      else
        w.member("data", kind.data);
      w.member("media_type", kind.media_type).end_object();
    });
  }
  w.end_array();
  w.member("warnings", r.warnings);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::ImageVideo, w);
  w.end_object();
}

void write_upload(JsonWriter& w, const UploadFileResult& r) {
  w.begin_object();
  w.member("provider_reference", r.provider_reference);
  w.member("media_type", r.media_type, IfAbsent::Null).member("filename", r.filename, IfAbsent::Null);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.member("warnings", r.warnings);
  w.end_object();
}

void write_search(JsonWriter& w, const SearchResult& r) {
  w.begin_object().key("results").begin_array();
  // An item that has only a url still gets all six keys, five of them null. No results at all
  // gives an empty array.
  for (const auto& item : r.results) {
    w.begin_object();
    w.member("title", item.title, IfAbsent::Null).member("url", item.url, IfAbsent::Null);
    w.member("content", item.content, IfAbsent::Null).member("raw_content", item.raw_content, IfAbsent::Null);
    w.member("score", item.score, IfAbsent::Null);
    w.member("provider_metadata", item.provider_metadata, IfAbsent::Null);
    w.end_object();
  }
  w.end_array();
  w.member("answer", r.answer, IfAbsent::Null);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.member("warnings", r.warnings);
  write_media_response(w, "response", r.response);
  w.end_object();
}

void write_embedding(JsonWriter& w, const EmbeddingResult& r) {
  w.begin_object().key("embeddings").begin_array();
  for (const auto& embedding : r.embeddings) {
    w.begin_array();
    // f32 keeps the number in float precision. Widened to double, 0.1f would come out as
    // 0.10000000149011612 instead of 0.1.
    for (const float x : embedding) w.f32(x);
    w.end_array();
  }
  w.end_array();
  w.key("usage");
  if (r.usage)
    w.begin_object().member("tokens", r.usage->tokens).end_object();
  else
    w.null();
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  write_media_response(w, "response", r.response);
  w.member("warnings", r.warnings);
  w.end_object();
}

void write_reranking(JsonWriter& w, const RerankingResult& r) {
  w.begin_object().key("ranking").begin_array();
  // Entries keep the order of the vector; nothing is sorted here, so the order the model gave is
  // the order the reader sees.
  for (const auto& entry : r.ranking)
    w.begin_object().member("index", entry.index).member("relevance_score", entry.relevance_score).end_object();
  w.end_array();
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  // Null here means that no warnings were reported on, while an empty list stays a list.
  w.member("warnings", r.warnings, IfAbsent::Null);
  w.key("response");
  // The response is optional here, unlike in the speech, image and video results, so it may be
  // dereferenced only inside this check.
  if (r.response)
    serialize_response_metadata(*r.response, ResponseMetadataForm::Reranking, w);
  else
    w.null();
  w.end_object();
}

}  // namespace

std::string serialize_speech_result(const SpeechResult& r) { return write_document(r, write_speech); }
std::string serialize_image_result(const ImageResult& r) { return write_document(r, write_image); }
std::string serialize_video_result(const VideoResult& r) { return write_document(r, write_video); }
std::string serialize_upload_file_result(const UploadFileResult& r) { return write_document(r, write_upload); }
std::string serialize_search_result(const SearchResult& r) { return write_document(r, write_search); }
std::string serialize_embedding_result(const EmbeddingResult& r) { return write_document(r, write_embedding); }
std::string serialize_reranking_result(const RerankingResult& r) { return write_document(r, write_reranking); }

}  // namespace drelvo::core
