#include "core/media/transcription_results.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace drelvo::core;

TEST(TranscriptionResults, Result) {
  TranscriptionResult r;
  r.text = "hello world";
  r.segments = {{"hello", 0, 0.5}, {"world", 0.5, 1.25}};
  r.duration_in_seconds = 1.25;
  r.request = TranscriptionResult::Request{std::nullopt};
  EXPECT_EQ(serialize_transcription_result(r),
            R"({"text":"hello world","segments":[{"text":"hello","start_second":0.0,"end_second":0.5},)"
            R"({"text":"world","start_second":0.5,"end_second":1.25}],"language":null,"duration_in_seconds":1.25,)"
            R"("warnings":[],"request":{"body":null},)"
            R"("response":{"timestamp":null,"model_id":null,"headers":null,"body":null},"provider_metadata":null})");
}

TEST(TranscriptionResults, StreamParts) {
  using P = TranscriptionStreamPart;
  struct Case {
    P part;
    const char* text;
  } cases[] = {
      {{P::StreamStart{}}, R"({"StreamStart":{"warnings":[]}})"},
      {{P::TranscriptDelta{std::nullopt, "he", std::nullopt}},
       R"({"TranscriptDelta":{"id":null,"delta":"he","provider_metadata":null}})"},
      {{P::TranscriptPartial{"i", "hel", 0.0, 0.25, 1, std::nullopt}},
       R"({"TranscriptPartial":{"id":"i","text":"hel","start_second":0.0,"duration_in_seconds":0.25,"channel_index":1,)"
       R"("provider_metadata":null}})"},
      {{P::TranscriptFinal{"i", "hello", std::nullopt, 0.5, std::nullopt, MediaProviderMetadata{{"x", 1}}}},
       R"({"TranscriptFinal":{"id":"i","text":"hello","start_second":null,"end_second":0.5,"channel_index":null,)"
       R"("provider_metadata":{"x":1}}})"},
      {{ResponseMetadata{"id is not written", "2024-01-01T00:00:00Z", std::nullopt, std::nullopt, Json::object()}},
       R"({"ResponseMetadata":{"timestamp":"2024-01-01T00:00:00Z","model_id":null,"headers":null,"body":{}}})"},
      {{P::Finish{"hello", {{"hello", 0, 0.5}}, "en", std::nullopt, std::nullopt}},
       R"({"Finish":{"text":"hello","segments":[{"text":"hello","start_second":0.0,"end_second":0.5}],"language":"en",)"
       R"("duration_in_seconds":null,"provider_metadata":null}})"},
      {{P::Raw{Json::parse(R"({"type":"x"})")}}, R"({"Raw":{"raw_value":{"type":"x"}}})"},
      {{P::Error{Json::parse(R"({"message":"m"})")}}, R"({"Error":{"error":{"message":"m"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_transcription_stream_part(c.part), c.text);
}
