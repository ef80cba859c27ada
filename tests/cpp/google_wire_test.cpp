/*
 * Pins down which JSON the Gemini response and stream chunk readers accept and how they report the
 * rest. Failures are reduced to "parse" for text that is not readable JSON and "data" for readable
 * JSON of the wrong shape, by way of the error conversion in core_error_from_json. Chunks have two
 * readers, one for a parsed value and one for text, and a shared table holds them to the same
 * outcomes; they part ways on repeated members.
 */
#include "providers/google/wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "read_failure.hpp"

using namespace drelvo::providers::google;
using drelvo::core::CoreErrorKind;
using drelvo::core::Json;
using drelvo::core::JsonReadError;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

namespace {

// "ok", or the kind the generate path would report.
std::string response_outcome(std::string_view body) {
  // Just JsonReadError is caught, so another exception fails the test. An error kind other than
  // JsonParse counts as "data".
  try {
    parse_generate_content_response(body);
  } catch (const JsonReadError& e) {
    return drelvo::core::core_error_from_json(e).kind() == CoreErrorKind::JsonParse ? "parse" : "data";
  }
  return "ok";
}

// Through the value reader, or (`from_text`) the one-pass text reader.
std::string chunk_outcome(std::string_view text, bool from_text = false) {
  try {
    // Parsing the value happens inside the try as well, so broken syntax is "parse" on either
    // path.
    if (from_text) parse_gemini_stream_chunk(text);
    else gemini_stream_chunk_from_value(parse_json_value(text));
  } catch (const JsonReadError& e) {
    return drelvo::core::core_error_from_json(e).kind() == CoreErrorKind::JsonParse ? "parse" : "data";
  }
  return "ok";
}

// nested(2) gives "[[]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(GoogleWire, ResponseReads) {
  // Missing candidates read as an empty list here, while a stream chunk keeps them unset.
  const auto empty = parse_generate_content_response("{}");
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_FALSE(empty.response_id || empty.usage_metadata || empty.prompt_feedback || empty.model_version);

  // Unknown members are skipped and a newline may follow the object. Parts, ratings and prompt
  // feedback are kept as raw JSON, so a number, a string or a null among them is no error.
  const auto r = parse_generate_content_response(R"({
      "responseId":"r1","modelVersion":"gemini-2.5","promptFeedback":"blocked","x":1,"y":[2],
      "candidates":[{}, {"content":{"parts":[5,"a",{"text":"hi"}],"role":"model"},"finishReason":"STOP",
        "finishMessage":"m","safetyRatings":[null,1],"groundingMetadata":{"b":1,"a":2},"index":-1}],
      "usageMetadata":{"promptTokenCount":4294967295,"promptTokensDetails":[{"modality":"TEXT","tokenCount":3}]}})"
                                                 "\n");
  EXPECT_EQ(r.response_id, "r1");
  EXPECT_EQ(to_json_text(*r.prompt_feedback), R"("blocked")");
  ASSERT_EQ(r.candidates.size(), 2u);
  // An empty candidate is valid and has none of its members set.
  const Candidate& none = r.candidates[0];
  EXPECT_FALSE(none.content || none.finish_reason || none.finish_message || none.safety_ratings ||
               none.grounding_metadata || none.url_context_metadata || none.index);
  const Candidate& c = r.candidates[1];
  ASSERT_TRUE(c.content && c.content->parts);
  EXPECT_EQ(c.content->parts->size(), 3u);
  EXPECT_EQ(c.content->role, "model");
  EXPECT_EQ(c.safety_ratings->size(), 2u);
  EXPECT_TRUE(c.safety_ratings->at(0).is_null());
  // Member order is kept: "b" stays before "a".
  EXPECT_EQ(to_json_text(*c.grounding_metadata), R"({"b":1,"a":2})");
  EXPECT_EQ(c.index->value, -1);
  EXPECT_EQ(r.usage_metadata->prompt_token_count, 4294967295u);
  EXPECT_EQ(r.usage_metadata->prompt_tokens_details->at(0).token_count, 3u);
}

TEST(GoogleWire, ResponseOutcomes) {
  // Token counts must be integer literals from 0 to 4294967295: 12.0 and 1e3 are refused although
  // their values are whole. The index is a signed 32-bit number, so 2147483648 is one too many.
  // Null is accepted for usage and parts but not for candidates, and a second document after the
  // first is a syntax error.
  struct Case {
    std::string body;
    const char* outcome;
  } cases[] = {
      {R"({"candidates":[]})", "ok"},
      {R"({"candidates":null})", "data"},
      {R"({"candidates":[null]})", "data"},
      {R"({"usageMetadata":null,"promptFeedback":null})", "ok"},
      {R"({"usageMetadata":{}})", "ok"},
      {R"({"usageMetadata":{"promptTokenCount":4294967296}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":-1}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":12.0}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":1e3}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":"12"}})", "data"},
      {R"({"candidates":[{"index":2147483648}]})", "data"},
      {R"({"candidates":[{"safetyRatings":{}}]})", "data"},
      {R"({"candidates":[{"content":{"parts":null}}]})", "ok"},
      {R"({"responseId":"a","responseId":"b"})", "data"},
      {R"({"u":[1,}]})", "parse"},
      {"{}\n{}", "parse"},
      {"", "parse"},
      {"null", "data"},
      {R"({"candidates":[{"groundingMetadata":)" + nested(124) + "}]}", "ok"},
      {R"({"candidates":[{"groundingMetadata":)" + nested(125) + "}]}", "parse"},
  };
  // The outer object, the candidates list and the candidate add three levels to nested(): 124
  // makes 127, which is read, and 125 makes 128, which is refused as a parse error.
  for (const auto& c : cases) EXPECT_EQ(response_outcome(c.body), c.outcome) << c.body;
}

TEST(GoogleWire, StreamChunkReads) {
  // In a parsed value the last of two repeated members wins, giving "b" and 2. Names are
  // case-sensitive: "ResponseId" is an unknown member, so its number does no harm, whereas
  // "responseId":5 is refused below.
  auto chunk = gemini_stream_chunk_from_value(parse_json_value(
      R"({"modelVersion":"a","modelVersion":"b","ResponseId":5,"promptFeedback":7,
          "candidates":[{"content":{"parts":[{"inlineData":{"data":"QUJD","mimeType":"image/png"}}]},"index":-2147483648}],
          "usageMetadata":{"promptTokenCount":1,"promptTokenCount":2}})"));
  EXPECT_EQ(chunk.model_version, "b");
  EXPECT_FALSE(chunk.response_id);
  EXPECT_EQ(to_json_text(*chunk.prompt_feedback), "7");
  ASSERT_EQ(chunk.candidates->size(), 1u);
  EXPECT_EQ(chunk.candidates->at(0).index->value, INT32_MIN);
  EXPECT_EQ(to_json_text(chunk.candidates->at(0).content->parts->at(0)),
            R"({"inlineData":{"data":"QUJD","mimeType":"image/png"}})");
  EXPECT_EQ(chunk.usage_metadata->prompt_token_count, 2u);

  const auto empty = gemini_stream_chunk_from_value(parse_json_value(R"({"other":{"x":[1]}})"));
  EXPECT_FALSE(empty.candidates || empty.usage_metadata || empty.response_id);
  // An empty list is set but empty, which differs from the unset candidates above.
  EXPECT_TRUE(gemini_stream_chunk_from_value(parse_json_value(R"({"candidates":[]})")).candidates->empty());
}

TEST(GoogleWire, StreamChunkOutcomes) {
  // Null candidates are accepted here, unlike in a full response. A top-level value that is not an
  // object is readable JSON and therefore "data".
  struct Case {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({"candidates":null})", "ok"},
      {R"({"candidates":{}})", "data"},
      {R"({"candidates":[null]})", "data"},
      {R"({"candidates":[{"content":5}]})", "data"},
      {R"({"usageMetadata":{"promptTokensDetails":[null]}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":4294967295}})", "ok"},
      {R"({"usageMetadata":{"promptTokenCount":-1}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":4294967296}})", "data"},
      {R"({"usageMetadata":{"promptTokenCount":1.0}})", "data"},
      {R"({"candidates":[{"index":2147483648}]})", "data"},
      {R"({"responseId":5})", "data"},
      {"null", "data"},
      {"true", "data"},
      {"3", "data"},
      {R"("s")", "data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_outcome(c.text), c.outcome) << c.text;
    // The same rows go through the text reader, so a rule changed in one reader must be changed in
    // the other.
    EXPECT_EQ(chunk_outcome(c.text, true), c.outcome) << c.text;
  }
  // The text reader refuses a repeated member that the parsed value would keep once.
  EXPECT_EQ(chunk_outcome(R"({"modelVersion":"a","modelVersion":"b"})", true), "data");
  // The text reader has to look past the closing brace; leftover text is a syntax error.
  EXPECT_EQ(chunk_outcome("{} x", true), "parse");
  EXPECT_EQ(chunk_outcome("", true), "parse");
  // The one-pass reader skips unknown members and keeps parts as raw JSON, as the value reader
  // does.
  const auto chunk = parse_gemini_stream_chunk(R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"x":[1]})");
  EXPECT_EQ(to_json_text(chunk.candidates->at(0).content->parts->at(0)), R"({"text":"a"})");
  EXPECT_TRUE(parse_gemini_stream_chunk(R"({"candidates":[]})").candidates->empty());
}

TEST(GoogleWire, UsageJsonForm) {
  GoogleUsageMetadata usage;
  // Unset members are written as null in a fixed order. The finish metadata of the streams holds
  // usage in this form, so a new member or another order changes that as well.
  usage.prompt_token_count = 10;
  EXPECT_EQ(to_json_text(serialize_google_usage_metadata(usage)),
            R"({"promptTokenCount":10,"candidatesTokenCount":null,"totalTokenCount":null,"cachedContentTokenCount":null,)"
            R"("thoughtsTokenCount":null,"trafficType":null,"serviceTier":null,"promptTokensDetails":null,)"
            R"("candidatesTokensDetails":null})");
  // A detail without a count also keeps its member, as null.
  usage.candidates_tokens_details = std::vector<TokenDetail>{{"IMAGE", std::nullopt}};
  EXPECT_EQ(to_json_text(serialize_google_usage_metadata(usage)["candidatesTokensDetails"]),
            R"([{"modality":"IMAGE","tokenCount":null}])");
}
