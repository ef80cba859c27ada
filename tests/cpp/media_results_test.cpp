/*
 * Pins the exact JSON text that each media result is written as, including member order. Every
 * test fills a result struct by hand, serializes it and compares the whole string, so a renamed,
 * moved or dropped member fails at once. Absent optionals appear as null rather than being left
 * out, and values that come in several forms are wrapped in an object whose single member names
 * the form.
 */
#include "core/media/media_results.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using namespace drelvo::core;

namespace {
// The response of an image or video result with nothing set; it has no body member, unlike that of
// speech.
const std::string kNoMetadata = R"({"timestamp":null,"model_id":null,"headers":null})";
}

TEST(MediaResults, Speech) {
  SpeechResult r;
  // Bytes are written as unsigned numbers, so 255 must not turn into -1.
  r.audio = FileData::Binary{{0, 127, 255}};
  r.warnings = {Warning::Unsupported{"voice", std::nullopt}};
  r.response.model_id = "tts-1";
  // The shared response type has an id, but the speech writer leaves it out, as the expected text
  // shows.
  r.response.id = "never written";
  EXPECT_EQ(serialize_speech_result(r),
            R"({"audio":{"Binary":[0,127,255]},"warnings":[{"Unsupported":{"feature":"voice","details":null}}],)"
            R"("request":null,"response":{"timestamp":null,"model_id":"tts-1","headers":null,"body":null},)"
            R"("provider_metadata":null})");
  r.audio = FileData::Base64{"AAE="};
  r.warnings.clear();
  // The request is written as an object around its body, and as null when there is none.
  r.request = SpeechResult::Request{Json::parse(R"({"input":"hi"})")};
  r.provider_metadata = MediaProviderMetadata{{"openai", Json::object()}};
  EXPECT_EQ(serialize_speech_result(r),
            R"({"audio":{"Base64":"AAE="},"warnings":[],"request":{"body":{"input":"hi"}},)"
            R"("response":{"timestamp":null,"model_id":"tts-1","headers":null,"body":null},)"
            R"("provider_metadata":{"openai":{}}})");
}

TEST(MediaResults, ImagesAndUsage) {
  ImageResult r;
  r.images.value = GeneratedImages::Base64{{"a", "b", "c"}};
  EXPECT_EQ(serialize_image_result(r), R"({"images":{"Base64":["a","b","c"]},"warnings":[],"provider_metadata":null,)"
                                       R"("response":)" + kNoMetadata + R"(,"usage":null})");
  // An image without bytes keeps its place as an empty list, so the positions of the others do not
  // shift.
  r.images.value = GeneratedImages::Binary{{{1, 2}, {}}};
  // A usage that is present but unfilled becomes an object of nulls, distinct from the plain null
  // written above when there is no usage.
  r.usage = ImageUsage{};
  r.response.headers = StringMap<std::string>{{"x-request-id", "r"}};
  EXPECT_EQ(serialize_image_result(r),
            R"({"images":{"Binary":[[1,2],[]]},"warnings":[],"provider_metadata":null,)"
            R"("response":{"timestamp":null,"model_id":null,"headers":{"x-request-id":"r"}},)"
            R"("usage":{"input_tokens":null,"output_tokens":null,"total_tokens":null}})");
}

TEST(MediaResults, Videos) {
  VideoResult r;
  // One list may mix all three forms. Each item names its own form and carries its own media type;
  // the location is written as "url", the contents as "data".
  r.videos = {{GeneratedVideo::Url{"https://v/1.mp4", "video/mp4"}}, {GeneratedVideo::Base64{"AA==", "video/mp4"}},
              {GeneratedVideo::Binary{{9}, "video/webm"}}};
  EXPECT_EQ(serialize_video_result(r),
            R"({"videos":[{"Url":{"url":"https://v/1.mp4","media_type":"video/mp4"}},)"
            R"({"Base64":{"data":"AA==","media_type":"video/mp4"}},{"Binary":{"data":[9],"media_type":"video/webm"}}],)"
            R"("warnings":[],"provider_metadata":null,"response":)" + kNoMetadata + "}");
}

TEST(MediaResults, UploadAndSearch) {
  UploadFileResult u;
  // The provider reference is a map, not an optional, so it is written as {} when empty.
  EXPECT_EQ(serialize_upload_file_result(u),
            R"({"provider_reference":{},"media_type":null,"filename":null,"provider_metadata":null,"warnings":[]})");
  u.provider_reference.insert_or_assign("openai", "file-1");
  u.media_type = "application/pdf";
  EXPECT_EQ(serialize_upload_file_result(u), R"({"provider_reference":{"openai":"file-1"},"media_type":"application/pdf",)"
                                             R"("filename":null,"provider_metadata":null,"warnings":[]})");

  SearchResult s;
  // An entry with nothing set still writes all its members as null, so readers find the same
  // members in every entry.
  s.results = {{}, {"t", "u", "c", std::nullopt, 0.5, std::nullopt}};
  s.answer = "a";
  s.response = MediaResponse{std::nullopt, Json::parse("[1]")};
  EXPECT_EQ(serialize_search_result(s),
            R"({"results":[{"title":null,"url":null,"content":null,"raw_content":null,"score":null,"provider_metadata":null},)"
            R"({"title":"t","url":"u","content":"c","raw_content":null,"score":0.5,"provider_metadata":null}],)"
            R"("answer":"a","provider_metadata":null,"warnings":[],"response":{"headers":null,"body":[1]}})");
}

TEST(MediaResults, EmbeddingsAsShortestFloats) {
  EmbeddingResult r;
  // Each float is written with the fewest digits that give the same float back: 0.1f becomes 0.1,
  // not the longer text of its value as a double. Whole numbers keep a fraction, as in -1.0.
  // Infinity and NaN have no JSON form and become null, which keeps the length of the vector.
  r.embeddings = {{0.1f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf(""), 3.4028235e38f}, {}};
  r.usage = EmbeddingUsage{7};
  EXPECT_EQ(serialize_embedding_result(r),
            R"({"embeddings":[[0.1,-1.0,null,null,3.4028235e38],[]],"usage":{"tokens":7},"provider_metadata":null,)"
            R"("response":null,"warnings":[]})");
}

TEST(MediaResults, RerankingWarningsMayBeAbsent) {
  RerankingResult r;
  // The order is kept as given, sorted neither by index nor by score. The score 1 is written as
  // 1.0, the indexes as plain integers.
  r.ranking = {{2, 0.75}, {0, 1}};
  EXPECT_EQ(serialize_reranking_result(r),
            R"({"ranking":[{"index":2,"relevance_score":0.75},{"index":0,"relevance_score":1.0}],)"
            R"("provider_metadata":null,"warnings":null,"response":null})");
  r.ranking.clear();
  // This makes the list present but empty, which is written as [] where the absent list above gave
  // null.
  r.warnings.emplace();
  r.response = ResponseMetadata{};
  // The same distinction holds for headers: a present, empty map is written as {}. This response
  // also writes its id and body, even when they are unset.
  r.response->headers = StringMap<std::string>{};
  EXPECT_EQ(serialize_reranking_result(r),
            R"({"ranking":[],"provider_metadata":null,"warnings":[],)"
            R"("response":{"id":null,"timestamp":null,"model_id":null,"headers":{},"body":null}})");
}
