#include "providers/google/convert_response.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/file_data.hpp"
#include "support/generated_ids.hpp"

using namespace drelvo::providers::google;
using drelvo::core::Json;
using drelvo::core::OutputContent;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::core::UnifiedFinishReason;

namespace {

std::string meta(const std::optional<Json>& m) { return m ? to_json_text(*m) : "-"; }

// One line per item: kind|id|name-or-text|input-or-result|metadata (plus
// signature for calls; a call the service ran is a "service-call").
std::string line(const OutputContent& item) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, OutputContent::Text>) return "text|" + k.text + "|" + meta(k.provider_metadata);
        else if constexpr (std::is_same_v<K, OutputContent::Reasoning>)
          return "reasoning|" + k.text + "|" + meta(k.provider_metadata);
        else if constexpr (std::is_same_v<K, OutputContent::ToolCall>)
          return std::string(k.provider_executed.value_or(false) ? "service-" : "") + "call|" + k.tool_call_id + "|" +
                 k.tool_name + "|" + to_json_text(k.input) + "|" + k.thought_signature.value_or("-") + "|" +
                 meta(k.provider_metadata);
        else if constexpr (std::is_same_v<K, OutputContent::ToolResult>)
          return "result|" + k.tool_call_id + "|" + k.tool_name + "|" + to_json_text(k.result) + "|" +
                 meta(k.provider_metadata);
        else if constexpr (std::is_same_v<K, OutputContent::File>) {
          const auto& data = std::get<drelvo::core::GeneratedFileData::Data>(k.data.value).data;
          return "file|" + std::get<drelvo::core::FileData::Base64>(data.value).text + "|" + k.media_type + "|" +
                 meta(k.provider_metadata);
        } else
          return "source|" + k.id + "|" + k.source_type + "|" + k.url.value_or("-") + "|" + k.title.value_or("-");
      },
      item.value);
}

std::vector<std::string> lines(const std::vector<OutputContent>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(line(i));
  return out;
}

GeminiCandidateContent convert_parts(const char* parts, const char* grounding = nullptr) {
  Candidate c;
  c.content.emplace().parts = parse_json_value(parts).get<std::vector<Json>>();
  if (grounding) c.grounding_metadata = parse_json_value(grounding);
  return convert_gemini_candidate_content(c);
}

}  // namespace

TEST(GoogleResponse, Usage) {
  GoogleUsageMetadata u;
  u.prompt_token_count = 100;
  u.cached_content_token_count = 40;
  u.candidates_token_count = 20;
  u.thoughts_token_count = 5;
  auto usage = convert_google_usage(u);
  EXPECT_EQ(usage.input_tokens.total, 100u);
  EXPECT_EQ(usage.input_tokens.no_cache, 60u);
  EXPECT_EQ(usage.input_tokens.cache_read, 40u);
  EXPECT_FALSE(usage.input_tokens.cache_write);
  EXPECT_EQ(usage.output_tokens.total, 25u);
  EXPECT_EQ(usage.output_tokens.text, 20u);
  EXPECT_EQ(usage.output_tokens.reasoning, 5u);
  EXPECT_EQ(to_json_text(*usage.raw),
            R"({"promptTokenCount":100,"candidatesTokenCount":20,"totalTokenCount":null,"cachedContentTokenCount":40,)"
            R"("thoughtsTokenCount":5,"trafficType":null,"serviceTier":null,"promptTokensDetails":null,"candidatesTokensDetails":null})");

  usage = convert_google_usage({});
  EXPECT_EQ(usage.input_tokens.total, 0u);
  EXPECT_EQ(usage.input_tokens.no_cache, 0u);
  EXPECT_EQ(usage.input_tokens.cache_read, 0u);
  EXPECT_EQ(usage.output_tokens.total, 0u);

  GoogleUsageMetadata big;
  big.prompt_token_count = 1;
  big.cached_content_token_count = 7;
  big.candidates_token_count = 4294967295u;
  big.thoughts_token_count = 2;
  usage = convert_google_usage(big);
  EXPECT_EQ(usage.input_tokens.no_cache, 0u);
  EXPECT_EQ(usage.output_tokens.total, 4294967295u);
}

TEST(GoogleResponse, FinishReasons) {
  struct Case {
    const char* raw;
    bool tools;
    UnifiedFinishReason unified;
  } cases[] = {
      {"STOP", false, UnifiedFinishReason::Stop},
      {"STOP", true, UnifiedFinishReason::ToolCalls},
      {"MAX_TOKENS", true, UnifiedFinishReason::Length},
      {"SAFETY", false, UnifiedFinishReason::ContentFilter},
      {"IMAGE_SAFETY", false, UnifiedFinishReason::ContentFilter},
      {"SPII", false, UnifiedFinishReason::ContentFilter},
      {"MALFORMED_FUNCTION_CALL", false, UnifiedFinishReason::Error},
      {"FINISH_REASON_UNSPECIFIED", false, UnifiedFinishReason::Other},
      {"OTHER", false, UnifiedFinishReason::Other},
      {"stop", false, UnifiedFinishReason::Other},
      {"", false, UnifiedFinishReason::Other},
  };
  for (const auto& c : cases) {
    const auto r = map_google_finish_reason(c.raw, c.tools);
    EXPECT_EQ(r.unified, c.unified) << c.raw;
    EXPECT_EQ(r.raw, c.raw);
  }
}

TEST(GoogleResponse, GroundingSources) {
  struct Case {
    const char* metadata;
    std::vector<std::string> sources;
    std::uint64_t counter_after;
  } cases[] = {
      {R"({"groundingChunks":[{"web":{"uri":"https://a.example","title":"A"}},{"retrievedContext":{"uri":"gs://b/c"}},)"
       R"({"retrievedContext":{"title":"T"}},{"maps":{"title":"M"}}]})",
       {"source|0|url|https://a.example|A", "source|1|document|-|Unknown Document"}, 2},
      {R"({"groundingChunks":[{"web":{}},{"image":{"sourceUri":"http://i","title":5}},{"maps":{"uri":"http://m","title":"M"}},{"other":1}]})",
       {"source|0|url|-|-", "source|1|url|http://i|-", "source|2|url|http://m|M"}, 3},
      {R"({"groundingChunks":[{"retrievedContext":{"fileSearchStore":"s","title":"Report"}},{"retrievedContext":{"fileSearchStore":"s"}},)"
       R"({"retrievedContext":{"fileSearchStore":1}},{"retrievedContext":{"uri":"HTTP://x","title":"U"}},{"web":null,"maps":{"uri":"x"}}]})",
       {"source|0|document|-|Report", "source|1|document|-|Unknown Document", "source|2|document|-|U", "source|3|url|-|-"}, 4},
      {R"({"groundingChunks":{}})", {}, 0},
      {R"({})", {}, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t counter = 0;
    EXPECT_EQ(lines(extract_google_grounding_sources(parse_json_value(c.metadata), counter)), c.sources) << c.metadata;
    EXPECT_EQ(counter, c.counter_after);
  }
  std::uint64_t counter = 7;
  EXPECT_TRUE(extract_google_grounding_sources(std::nullopt, counter).empty());
  EXPECT_EQ(counter, 7u);
}

TEST(GoogleResponse, CandidateParts) {
  struct Case {
    const char* parts;
    std::vector<std::string> items;
    bool function_call_seen;
  } cases[] = {
      {R"([{"text":"a","functionCall":{"name":"f"}},{"text":null,"functionCall":{"name":"g","id":"i","args":{"x":1}},"thoughtSignature":"s"}])",
       {"text|a|-", R"(call|i|g|{"x":1}|s|{"google":{"thoughtSignature":"s"}})"}, true},
      {R"([{"functionCall":null},5,{"unknown":1}])", {"call|<id1>||{}|-|-"}, true},
      {R"([{"text":"t","thought":true,"thoughtSignature":""},{"text":"u","thought":"true"},)"
       R"({"executableCode":{"code":"p1","language":"PYTHON"},"thoughtSignature":"x"},{"executableCode":{"code":""}},{"executableCode":null},)"
       R"({"executableCode":{"code":"2"}},{"codeExecutionResult":{"outcome":"OUTCOME_OK","output":"1"}},{"codeExecutionResult":{}}])",
       {R"(reasoning|t|{"google":{"thoughtSignature":""}})", "text|u|-",
        R"(service-call|<id1>|code_execution|{"code":"p1","language":"PYTHON"}|x|{"google":{"codeExecution":true,"thoughtSignature":"x"}})",
        R"(service-call|<id2>|code_execution|{"code":"2"}|-|{"google":{"codeExecution":true}})",
        R"(result|<id2>|code_execution|{"outcome":"OUTCOME_OK","output":"1"}|{"google":{"codeExecution":true}})"},
       false},
      {R"([{"codeExecutionResult":{}},{"executableCode":{"code":"c"}},{"codeExecutionResult":{"output":5}}])",
       {R"(service-call|<id1>|code_execution|{"code":"c"}|-|{"google":{"codeExecution":true}})",
        R"(result|<id1>|code_execution|{"outcome":null,"output":""}|{"google":{"codeExecution":true}})"},
       false},
      // A signature after a service-run call joins its metadata.
      {R"([{"executableCode":{"code":"c"}},{"text":"","thoughtSignature":"late"}])",
       {R"(service-call|<id1>|code_execution|{"code":"c"}|-|{"google":{"codeExecution":true,"thoughtSignature":"late"}})"},
       false},
      {R"([{"text":"","thoughtSignature":"lost"},{"functionCall":{"name":"f"},"thoughtSignature":"a"},{"text":"","thoughtSignature":"b"},{"text":""}])",
       {R"(call|<id1>|f|{}|a|{"google":{"thoughtSignature":"b"}})"}, true},
      {R"([{"inlineData":{"data":"QUJD","mimeType":"image/png"},"thoughtSignature":"s"},{"inlineData":{"data":""}}])",
       {R"(file|QUJD|image/png|{"google":{"thoughtSignature":"s"}})"}, false},
      {R"([{"toolCall":{"toolType":"URL_CONTEXT","id":"t1","args":{"u":1}}},{"toolResponse":{"toolType":"URL_CONTEXT","id":"other","response":{"r":2}}},)"
       R"({"toolResponse":{"id":"own"}},{"toolCall":{}},{"toolResponse":{"toolType":7}}])",
       {R"(service-call|t1|server:URL_CONTEXT|{"u":1}|-|{"google":{"serverToolCallId":"t1","serverToolType":"URL_CONTEXT"}})",
        R"(result|t1|server:URL_CONTEXT|{"r":2}|{"google":{"serverToolCallId":"t1","serverToolType":"URL_CONTEXT"}})",
        R"(result|own|server:|{}|{"google":{"serverToolCallId":"own","serverToolType":""}})",
        R"(service-call|<id1>|server:|{}|-|{"google":{"serverToolCallId":"<id1>","serverToolType":""}})",
        R"(result|<id1>|server:|{}|{"google":{"serverToolCallId":"<id1>","serverToolType":""}})"},
       false},
  };
  for (const auto& c : cases) {
    const auto r = convert_parts(c.parts);
    EXPECT_EQ(test::with_ids_named(lines(r.content), test::kGeminiCallId), c.items) << c.parts;
    EXPECT_EQ(r.function_call_seen, c.function_call_seen) << c.parts;
  }
}

TEST(GoogleResponse, SourcesFollowParts) {
  const auto r = convert_parts(R"([{"text":"a"}])", R"({"groundingChunks":[{"web":{"uri":"https://x"}}]})");
  EXPECT_EQ(lines(r.content), (std::vector<std::string>{"text|a|-", "source|0|url|https://x|-"}));
  Candidate empty;
  empty.grounding_metadata = parse_json_value(R"({"groundingChunks":[{"web":{}}]})");
  EXPECT_EQ(convert_gemini_candidate_content(empty).content.size(), 1u);
}

TEST(GoogleResponse, BlockedPrompt) {
  const auto blocked = blocked_prompt_finish(parse_json_value(R"({"blockReason":"SAFETY","safetyRatings":[]})"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->unified, UnifiedFinishReason::ContentFilter);
  EXPECT_EQ(blocked->raw, "SAFETY");
  EXPECT_FALSE(blocked_prompt_finish(parse_json_value(R"({"safetyRatings":[]})")));
  EXPECT_FALSE(blocked_prompt_finish(parse_json_value(R"({"blockReason":1})")));
}
