/*
 * Pins the JSON text that the serializers for text, streamed-text and object results write.
 * Expected documents come from templates in which a single capital stands for a repeated record,
 * and the larger ones embed the smaller: the raw result sits inside the text result, which sits
 * inside the object result. Empty results are compared in full, so key order and explicit nulls
 * count; filled records are looked up as fragments.
 */
#include <gtest/gtest.h>

#include "core/results/generate_object_result.hpp"
#include "core/results/generate_text_result.hpp"
#include "core/results/stream_text_result_aggregated.hpp"

using namespace drelvo::core;

namespace {

constexpr const char* kEmptyUsage = R"({"input_tokens":{"total":null},"output_tokens":{"total":null}})";
constexpr const char* kNullResponse = R"({"id":null,"timestamp":null,"model_id":null})";

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not expanded again. The searched text must not be empty: it would match at every position
  // and the loop would never end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Expected texts spell the empty usage as U and the empty metadata as R.
std::string expand(std::string text) { return replace_all(replace_all(std::move(text), "U", kEmptyUsage), "R", kNullResponse); }

const std::string kEmptyRaw = expand(
    R"({"content":[],"finish_reason":{"unified":"other","raw":null},"usage":U,"warnings":[],)"
    R"("provider_metadata":null,"response":R,"request_body":null,"response_headers":null})");

// The raw text, already expanded, is joined between two templates. It has to be defined above this
// constant, because these strings are initialized in order of definition.
const std::string kEmptyText = expand(
    R"({"text":"","tool_calls":[],"finish_reason":{"unified":"other","raw":null},"usage":U,"warnings":[],"raw":)") +
    kEmptyRaw +
    expand(R"(,"reasoning":[],"reasoning_text":"","sources":[],"files":[],"response_messages":[],)"
           R"("raw_finish_reason":null,"provider_metadata":null,"response":R,"total_usage":U})");

}  // namespace

TEST(GenerationResults, EmptyDocumentsKeepEveryKey) {
  EXPECT_EQ(serialize_generate_text_result({}), kEmptyText);
  // An unset response is a plain null here, while the other two results write a record whose id,
  // timestamp and model_id are null.
  EXPECT_EQ(serialize_stream_text_result_aggregated({}),
            expand(R"({"text":"","reasoning":[],"reasoning_text":"","tool_calls":[],"sources":[],"files":[],)"
                   R"("finish_reason":{"unified":"other","raw":null},"raw_finish_reason":null,"usage":U,)"
                   R"("total_usage":U,"warnings":[],"provider_metadata":null,"response":null,"response_messages":[]})"));
  GenerateObjectResult object;
  EXPECT_EQ(serialize_generate_object_result(object),
            expand(R"({"object":null,"finish_reason":{"unified":"other","raw":null},"raw_finish_reason":null,)"
                   R"("usage":U,"warnings":[],"reasoning":null,"provider_metadata":null,"response":R,"raw":)") +
                kEmptyText + "}");
}

TEST(GenerationResults, NestedRecords) {
  StreamTextResultAggregated r;
  r.text = "hi";
  r.reasoning = {{"because"}};
  // The first source shows that an unset url or title is left out, whereas the unset timestamp of
  // the response below is written as null.
  r.sources = {{"s1", "url", std::nullopt, std::nullopt}, {"s2", "url", "https://x", "X"}};
  r.files = {{GeneratedFileData::Data{FileData::Base64{"AA=="}}, "image/png"}};
  r.tool_calls = {{"c", "f", Json::parse(R"({"a":1})"), std::nullopt, true, std::nullopt}};
  r.response = ResponseMetadata{"resp", std::nullopt, "m", std::nullopt, std::nullopt};
  ModelMessage reply;
  reply.role = Role::Assistant;
  reply.content.value = std::string("hi");
  r.response_messages.push_back(std::move(reply));
  const std::string text = serialize_stream_text_result_aggregated(r);
  for (const char* member : {
           R"("reasoning":[{"text":"because"}])",
           R"("sources":[{"id":"s1","source_type":"url"},{"id":"s2","source_type":"url","url":"https://x","title":"X"}])",
           R"("files":[{"data":{"Data":{"data":{"Base64":"AA=="}}},"media_type":"image/png"}])",
           R"("tool_calls":[{"tool_call_id":"c","tool_name":"f","input":{"a":1},"dynamic":true}])",
           R"("response":{"id":"resp","timestamp":null,"model_id":"m"})",
           R"("response_messages":[{"role":"assistant","content":"hi"}])",
       })
    EXPECT_NE(text.find(member), std::string::npos) << member;
}
