#include "core/model/stream_part.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "core/model/generated_tool_call.hpp"

using namespace drelvo::core;

namespace {

std::string part_text_of(const StreamPart& p) {
  std::string out;
  serialize_stream_part(p, out);
  return out;
}

std::string metadata_text(const ResponseMetadata& m, ResponseMetadataForm form) {
  std::string out;
  JsonWriter w(out);
  serialize_response_metadata(m, form, w);
  return out;
}

}  // namespace

TEST(StreamPart, Writing) {
  using S = StreamPart;
  const Json meta = Json::parse(R"({"k":1})");
  Usage usage;
  usage.input_tokens.total = 3;
  const struct Case {
    StreamPart part;
    const char* text;
  } cases[] = {
      {S::TextStart{"t", std::nullopt}, R"({"TextStart":{"id":"t"}})"},
      {S::TextDelta{"t", "hi", std::nullopt}, R"({"TextDelta":{"id":"t","delta":"hi"}})"},
      {S::TextEnd{"t", meta}, R"({"TextEnd":{"id":"t","provider_metadata":{"k":1}}})"},
      {S::StreamStart{}, R"({"StreamStart":{"warnings":[]}})"},
      {S::StreamStart{{Warning::Other{"w"}}}, R"({"StreamStart":{"warnings":[{"Other":{"message":"w"}}]}})"},
      {S::Finish{{UnifiedFinishReason::Stop, "end_turn"}, usage, std::nullopt},
       R"({"Finish":{"finish_reason":{"unified":"stop","raw":"end_turn"},)"
       R"("usage":{"input_tokens":{"total":3},"output_tokens":{"total":null}},"provider_metadata":null}})"},
      {S::Error{CoreError::timeout("slow")}, R"({"Error":{"error":{"Timeout":"slow"}}})"},
      {S::Error{CoreError::aborted()}, R"({"Error":{"error":"Aborted"}})"},
      {S::ToolInputStart{"c", "f", false, std::nullopt, std::nullopt, std::nullopt},
       R"({"ToolInputStart":{"id":"c","tool_name":"f","provider_executed":false}})"},
      {S::ToolInputStart{"c", "f", std::nullopt, true, "T", meta},
       R"({"ToolInputStart":{"id":"c","tool_name":"f","dynamic":true,"title":"T","provider_metadata":{"k":1}}})"},
      {S::ToolInputDelta{"c", "{\"a", std::nullopt}, R"({"ToolInputDelta":{"id":"c","delta":"{\"a"}})"},
      {S::ToolInputEnd{"c", std::nullopt}, R"({"ToolInputEnd":{"id":"c"}})"},
      {S::ToolCall{"c", "f", Json::parse(R"({"b":1,"a":[]})"), std::nullopt, std::nullopt, "sig", std::nullopt},
       R"({"ToolCall":{"tool_call_id":"c","tool_name":"f","input":{"b":1,"a":[]},"thought_signature":"sig"}})"},
      {S::ToolResult{"c", "f", Json(nullptr), true, std::nullopt, std::nullopt, std::nullopt},
       R"({"ToolResult":{"tool_call_id":"c","tool_name":"f","result":null,"is_error":true}})"},
      {S::File{GeneratedFileData::Url{"u"}, "image/png", std::nullopt},
       R"({"File":{"data":{"Url":{"url":"u"}},"media_type":"image/png"}})"},
      {S::ReasoningStart{"r", std::nullopt}, R"({"ReasoningStart":{"id":"r","provider_metadata":null}})"},
      {S::ReasoningDelta{"r", "x", std::nullopt}, R"({"ReasoningDelta":{"id":"r","delta":"x","provider_metadata":null}})"},
      {S::ReasoningEnd{"r", meta}, R"({"ReasoningEnd":{"id":"r","provider_metadata":{"k":1}}})"},
      {S::ResponseMetadata{}, R"({"ResponseMetadata":{"id":null,"timestamp":null,"model_id":null}})"},
      {S::ResponseMetadata{"id-1", "2024-01-01T00:00:00Z", "m", StringMap<std::string>{{"a", "b"}}, Json(1)},
       R"({"ResponseMetadata":{"id":"id-1","timestamp":"2024-01-01T00:00:00Z","model_id":"m"}})"},
      {S::Source{"s", "url", std::nullopt, std::nullopt, std::nullopt},
       R"({"Source":{"id":"s","source_type":"url","url":null,"title":null}})"},
      {S::Raw{Json::parse(R"({"choices":[]})")}, R"({"Raw":{"raw_value":{"choices":[]}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_text_of(c.part), c.text);
}

TEST(GeneratedToolCall, Writing) {
  std::string out;
  serialize_generated_tool_call({"c", "f", Json(nullptr), false, std::nullopt, std::nullopt}, out);
  EXPECT_EQ(out, R"({"tool_call_id":"c","tool_name":"f","input":null,"provider_executed":false})");
}

TEST(ResponseMetadata, FourForms) {
  ResponseMetadata headers_only;
  headers_only.headers = StringMap<std::string>{{"x-request-id", "r1"}};
  EXPECT_EQ(metadata_text(headers_only, ResponseMetadataForm::Reranking),
            R"({"id":null,"timestamp":null,"model_id":null,"headers":{"x-request-id":"r1"},"body":null})");
  EXPECT_EQ(metadata_text(headers_only, ResponseMetadataForm::ImageVideo),
            R"({"timestamp":null,"model_id":null,"headers":{"x-request-id":"r1"}})");
  EXPECT_EQ(metadata_text({"i", "t", "m", std::nullopt, Json::parse("[1]")}, ResponseMetadataForm::Transcription),
            R"({"timestamp":"t","model_id":"m","headers":null,"body":[1]})");
  EXPECT_EQ(metadata_text({"i", "t", "m", std::nullopt, Json::parse("[1]")}, ResponseMetadataForm::LanguageModel),
            R"({"id":"i","timestamp":"t","model_id":"m"})");
}
