/*
 * Checks how direct arguments of a media call are merged with an options document that may repeat
 * them. For transcription, upload, reranking and embedding the argument wins, and a differing,
 * non-empty member of the document is reported as an unsupported feature. Search works the other
 * way round: the document wins and the argument is reported. The builders append to a warning list
 * the caller owns, so the tests start a new list wherever an exact set is expected.
 */
#include "core/media/media_call_arguments.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace drelvo::core;

namespace {

// Reduces warnings to their feature names in the order they were added. A warning of another kind
// makes std::get throw, which fails the test.
std::vector<std::string> features(const std::vector<Warning>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(std::get<Warning::Unsupported>(w.value).feature);
  return out;
}

}  // namespace

// A member an argument replaces is named when it holds something else;
// empty, or the argument itself, it is not.
TEST(MediaCallArguments, ReplacedMembersAreNamedWhenTheyDiffer) {
  struct Case {
    const char* opts;
    std::vector<std::string> warned;
  };
  // Audio is compared by its bytes, not by its form: "AQID" decodes to 1, 2, 3, so the binary list
  // [1,2,3] counts as the same audio, while "BAUG" is 4, 5, 6 and is named. Each member is judged
  // on its own, so empty audio stays silent even when the media type beside it differs. Headers
  // replace nothing and bring no warning.
  const Case transcriptions[] = {
      {R"({"audio":{"Base64":""},"media_type":""})", {}},
      {R"({"audio":{"Base64":"AQID"},"media_type":"audio/wav"})", {}},
      {R"({"audio":{"Binary":[1,2,3]},"media_type":"audio/wav"})", {}},
      {R"({"audio":{"Binary":[]},"media_type":"audio/mpeg"})", {"media_type"}},
      {R"({"audio":{"Base64":"BAUG"},"media_type":"audio/mpeg","headers":{"X":"1"}})", {"audio", "media_type"}},
  };
  for (const auto& c : transcriptions) {
    std::vector<Warning> warnings;
    const auto options =
        transcription_call_options("AQID", "audio/wav", parse_transcription_call_options(c.opts), warnings);
    EXPECT_EQ(features(warnings), c.warned) << c.opts;
    // Whatever the document held, the options carry the argument in its Base64 form.
    EXPECT_EQ(std::get<FileData::Base64>(options.audio.value).text, "AQID");
    EXPECT_EQ(options.media_type, "audio/wav");
  }
  // The text form is compared by bytes as well: the three escapes become the bytes 1, 2, 3, which
  // is what "AQID" decodes to.
  const Case uploads[] = {
      {R"({"data":{"Text":{"text":""}},"media_type":""})", {}},
      {R"({"data":{"Text":{"text":"\u0001\u0002\u0003"}},"media_type":"text/plain"})", {}},
      {R"({"data":{"Data":{"data":{"Base64":"BAUG"}}},"media_type":""})", {"data"}},
  };
  for (const auto& c : uploads) {
    std::vector<Warning> warnings;
    upload_file_call_options("AQID", "text/plain", parse_upload_file_call_options(c.opts), warnings);
    EXPECT_EQ(features(warnings), c.warned) << c.opts;
  }
  // An empty list is silent in either form. With entries the form counts too: an Object list
  // holding "a" differs from a Text list holding "a".
  const Case rankings[] = {
      {R"({"documents":{"Text":{"values":[]}},"query":""})", {}},
      {R"({"documents":{"Object":{"values":[]}},"query":"q"})", {}},
      {R"({"documents":{"Text":{"values":["a"]}},"query":"q"})", {}},
      {R"({"documents":{"Object":{"values":["a"]}},"query":"r"})", {"documents", "query"}},
  };
  for (const auto& c : rankings) {
    std::vector<Warning> warnings;
    const auto options = reranking_call_options("q", RerankingDocuments{RerankingDocuments::Text{{"a"}}},
                                                parse_reranking_call_options(c.opts), warnings);
    EXPECT_EQ(features(warnings), c.warned) << c.opts;
    EXPECT_EQ(std::get<RerankingDocuments::Text>(options.documents.value).values, std::vector<std::string>{"a"});
  }
  const Case embeddings[] = {{R"({"values":[]})", {}}, {R"({"values":["a"]})", {}}, {R"({"values":["b"]})", {"values"}}};
  for (const auto& c : embeddings) {
    std::vector<Warning> warnings;
    const auto options = embedding_call_options({"a"}, parse_embedding_call_options(c.opts), warnings);
    EXPECT_EQ(features(warnings), c.warned) << c.opts;
    EXPECT_EQ(options.values, std::vector<std::string>{"a"});
  }
}

// The caller's members that count are kept; a search takes the document
// whole and names the argument it leaves.
TEST(MediaCallArguments, WhatOfTheDocumentCounts) {
  // One list serves several calls here, so the emptiness checks cover all calls made up to that
  // point.
  std::vector<Warning> warnings;
  const auto ranking = reranking_call_options(
      "q", {}, parse_reranking_call_options(R"({"documents":{"Text":{"values":[]}},"query":"","top_n":2,)"
                                            R"("provider_options":{"cohere":{}},"headers":{"X":"1"},"timeout":{"total_ms":5}})"),
      warnings);
  EXPECT_EQ(ranking.top_n, 2u);
  // Members with no matching argument pass from the document into the options.
  EXPECT_TRUE(ranking.provider_options && ranking.headers && ranking.timeout);
  const auto transcription = transcription_call_options(
      "AQID", "audio/wav", parse_transcription_call_options(R"({"audio":{"Base64":""},"media_type":"","headers":{"X":"1"}})"),
      warnings);
  EXPECT_EQ(*transcription.headers->find("X"), "1");
  EXPECT_TRUE(warnings.empty());

  EXPECT_EQ(search_call_options("cats", std::nullopt, warnings).query, "cats");
  // An empty argument gives way without a warning, and so does one equal to the document's query.
  EXPECT_EQ(search_call_options("", parse_search_call_options(R"({"query":"dogs"})"), warnings).query, "dogs");
  EXPECT_EQ(search_call_options("dogs", parse_search_call_options(R"({"query":"dogs"})"), warnings).query, "dogs");
  EXPECT_TRUE(warnings.empty());
  // The two queries differ, so the document's is used and the warning names the argument that was
  // dropped.
  EXPECT_EQ(search_call_options("cats", parse_search_call_options(R"({"query":"dogs"})"), warnings).query, "dogs");
  EXPECT_EQ(features(warnings), std::vector<std::string>{"query"});
}

TEST(MediaCallArguments, OnlyTheTotalTimeLimitApplies) {
  std::vector<Warning> warnings;
  warn_stream_time_limits(std::nullopt, warnings);
  warn_stream_time_limits(TimeoutConfiguration{5, std::nullopt, std::nullopt}, warnings);
  EXPECT_TRUE(warnings.empty());
  // The total limit of 5 ms brings no warning; the first-chunk limit of 1 and the chunk limit of 2
  // are named one by one, in that order.
  warn_stream_time_limits(TimeoutConfiguration{5, 1, 2}, warnings);
  EXPECT_EQ(features(warnings), (std::vector<std::string>{"timeout.first_chunk_ms", "timeout.chunk_ms"}));
}
