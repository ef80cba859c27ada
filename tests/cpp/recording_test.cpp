#include "core/recording/recording.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

namespace {

// Lines as the recorder writes them: keys in table order, `session_id`,
// `step` and an unknown `ttfb_ms` of a response left out, every other absent
// value null.
constexpr const char* kPrompt =
    R"([{"role":"system","content":[{"type":"text","text":"be brief"}],"provider_options":null},)"
    R"({"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}])";
const std::string kFailedCall =
    std::string(R"({"schema":1,"call_id":"call-1-1","recorded_at":"2024-05-06T07:08:09.010Z","input":{"prompt":)") +
    kPrompt +
    R"(,"options":{"temperature":0.5,"max_retries":null}},"provider":{"provider":"openai","model_id":"gpt-4o",)"
    R"("base_url":null,"api_key_source":"unknown","profile":null,"provider_options":null},"exchanges":[)"
    R"({"attempt":1,"request":{"method":"POST","url":"https://h/v1","headers":[["content-type","application/json"],)"
    R"(["authorization","[REDACTED]"]],"body":null},"response":null,"timing":{"latency_ms":12,"ttfb_ms":null},)"
    R"("error":"connection reset","finalized":true},)"
    R"({"attempt":2,"request":{"method":"POST","url":"https://h/v1","headers":[],"body":"{}"},)"
    R"("response":{"status":500,"headers":[],"body":null,"stream_chunks":null},"timing":{"latency_ms":30,"ttfb_ms":null},)"
    R"("error":null,"finalized":true}],)"
    R"("outcome":{"status":"error","finish_reason":null,"error":"API call error: boom","usage":null},)"
    R"("complete":true,"transport_closed":false})";
const std::string kStreamedCall =
    std::string(R"({"schema":1,"call_id":"call-1-2","recorded_at":"2024-05-06T07:08:10.000Z","input":{"prompt":)") +
    kPrompt +
    R"(,"options":null},"provider":{"provider":"openai","model_id":"gpt-4o","base_url":"https://h",)"
    R"("api_key_source":"OPENAI_API_KEY","profile":{"supports_tools":true},"provider_options":{"headers":{"x":"[REDACTED]"}}},)"
    R"("exchanges":[{"attempt":1,"request":{"method":"POST","url":"https://h/v1","headers":[["a","1"],["a","2"]],"body":"{}"},)"
    R"("response":{"status":200,"headers":[["content-type","text/event-stream"]],"body":"data: {}\n\n","stream_chunks":2,)"
    R"("ttfb_ms":40},"timing":{"latency_ms":90,"ttfb_ms":40},"error":null,"finalized":false}],)"
    R"("outcome":{"status":"success","finish_reason":"tool-calls","error":null,)"
    R"("usage":{"input_tokens":{"total":3},"output_tokens":{"total":1}}},)"
    R"("complete":false,"transport_closed":true,"session_id":"s-1","step":4})";

std::string prompt_text(const std::vector<LanguageModelPromptMessage>& prompt) {
  std::string out = "[";
  for (const auto& m : prompt) {
    if (out.size() > 1) out += ',';
    serialize_language_model_prompt_message(m, out);
  }
  return out + "]";
}

}  // namespace

TEST(Recording, ReadsTheWritersLines) {
  const Recording failed = parse_recording(kFailedCall);
  EXPECT_EQ(failed.schema, 1u);
  EXPECT_EQ(failed.call_id, "call-1-1");
  EXPECT_EQ(failed.recorded_at, "2024-05-06T07:08:09.010Z");
  EXPECT_EQ(prompt_text(failed.input.prompt), kPrompt);
  EXPECT_EQ(to_json_text(failed.input.options), R"({"temperature":0.5,"max_retries":null})");
  EXPECT_EQ(failed.provider, (ProviderRecord{"openai", "gpt-4o", std::nullopt, "unknown", std::nullopt, std::nullopt}));
  const HttpRecord request{"POST", "https://h/v1", {{"content-type", "application/json"}, {"authorization", "[REDACTED]"}},
                           std::nullopt};
  const std::vector<HttpExchange> exchanges = {
      {1, request, std::nullopt, {12, std::nullopt}, "connection reset", true},
      {2, {"POST", "https://h/v1", {}, "{}"}, ResponseRecord{500, {}, std::nullopt, std::nullopt, std::nullopt},
       {30, std::nullopt}, std::nullopt, true},
  };
  EXPECT_EQ(failed.exchanges, exchanges);
  EXPECT_EQ(failed.outcome, (OutcomeRecord{OutcomeStatus::Error, std::nullopt, "API call error: boom", std::nullopt}));
  EXPECT_TRUE(failed.complete);
  EXPECT_FALSE(failed.transport_closed);
  EXPECT_FALSE(failed.session_id || failed.step);

  const Recording streamed = parse_recording(kStreamedCall);
  EXPECT_TRUE(streamed.input.options.is_null());
  EXPECT_EQ(streamed.provider.base_url, "https://h");
  EXPECT_EQ(streamed.provider.api_key_source, "OPENAI_API_KEY");
  EXPECT_EQ(to_json_text(*streamed.provider.profile), R"({"supports_tools":true})");
  EXPECT_EQ(to_json_text(*streamed.provider.provider_options), R"({"headers":{"x":"[REDACTED]"}})");
  ASSERT_EQ(streamed.exchanges.size(), 1u);
  EXPECT_EQ(streamed.exchanges[0].response,
            (ResponseRecord{200, {{"content-type", "text/event-stream"}}, "data: {}\n\n", 2, 40}));
  EXPECT_EQ(streamed.exchanges[0].timing, (TimingRecord{90, 40}));
  EXPECT_FALSE(streamed.exchanges[0].finalized);
  EXPECT_EQ(streamed.outcome.status, OutcomeStatus::Success);
  EXPECT_EQ(streamed.outcome.finish_reason, "tool-calls");
  EXPECT_EQ(to_json_text(*streamed.outcome.usage), R"({"input_tokens":{"total":3},"output_tokens":{"total":1}})");
  EXPECT_TRUE(streamed.transport_closed);
  EXPECT_EQ(streamed.session_id, "s-1");
  EXPECT_EQ(streamed.step, 4u);
}

TEST(Recording, WriterGivesBackTheSameLines) {
  for (const std::string& line : {kFailedCall, kStreamedCall})
    EXPECT_EQ(recording_json_line(parse_recording(line)), line + "\n");
}

TEST(Recording, DefaultsAndUnknownKeys) {
  const char* minimal_members =
      R"("schema":2,"call_id":"c","recorded_at":"t","input":{"prompt":[],"options":1},)"
      R"("provider":{"provider":"p","model_id":"m","api_key_source":"explicit","future":[{"x":1}]},)"
      R"("exchanges":[],"outcome":{"status":"pending"})";
  const Recording r = parse_recording(std::string("{") + minimal_members + R"(,"next_version":{"a":[1,2]}})");
  EXPECT_EQ(r.schema, 2u);
  EXPECT_FALSE(r.complete || r.transport_closed || r.session_id || r.step);
  EXPECT_TRUE(r.exchanges.empty());

  const Recording short_array = parse_recording(
      R"([1,"c","t",[[],null],["p","m",null,"explicit",null,null],[],["pending",null,null,null]])");
  EXPECT_EQ(short_array.call_id, "c");
  EXPECT_FALSE(short_array.complete || short_array.transport_closed || short_array.session_id || short_array.step);
}

TEST(Recording, ExchangeDefaultsAndHeaderPairs) {
  const auto e = read_document<HttpExchange>(
      R"({"attempt":1,"request":{"method":"POST","url":"u","headers":[["a","1"],["a","2"]],"body":null},)"
      R"("response":{"status":700,"headers":[],"body":"x","stream_chunks":null},"timing":{"latency_ms":5,"ttfb_ms":null},)"
      R"("error":null})");
  EXPECT_TRUE(e.finalized);
  EXPECT_EQ(e.request.headers, (HeaderList{{"a", "1"}, {"a", "2"}}));
  ASSERT_TRUE(e.response);
  EXPECT_EQ(e.response->status, 700);
  EXPECT_FALSE(e.response->ttfb_ms);
  EXPECT_FALSE(read_document<HttpExchange>(
                   R"([0,["GET","u",[],null],null,[1,null],null,false])")
                   .finalized);
  // The writer leaves an unknown time to first byte out, so the array may stop before it.
  EXPECT_EQ(read_document<ResponseRecord>(R"([200,[],null,3])").stream_chunks, 3u);
}

TEST(Recording, OutcomeStatus) {
  EXPECT_EQ(read_document<OutcomeRecord>(R"({"status":{"cancelled":null}})").status, OutcomeStatus::Cancelled);
  EXPECT_EQ(read_document<OutcomeRecord>(R"(["incomplete",null,null,null])").status, OutcomeStatus::Incomplete);
  for (auto s : {OutcomeStatus::Pending, OutcomeStatus::Success, OutcomeStatus::Error, OutcomeStatus::Incomplete,
                 OutcomeStatus::Cancelled}) {
    const std::string text = R"({"status":")" + std::string(outcome_status_name(s)) + "\"}";
    EXPECT_EQ(read_document<OutcomeRecord>(text).status, s) << text;
  }
}

TEST(Recording, RecordReadingErrors) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;
  } cases[] = {
      {[](std::string_view t) { return read_failure(read_document<OutcomeRecord>, t); }, R"({"status":"Success"})",
       "unknown variant `Success`, expected one of `pending`, `success`, `error`, `incomplete`, `cancelled` at line 1 "
       "column 19"},
      {[](std::string_view t) { return read_failure(read_document<OutcomeRecord>, t); }, R"({"status":null})",
       "expected value at line 1 column 11"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":70000,"headers":[]})", "invalid value: integer `70000`, expected u16 at line 1 column 15"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a","1","2"]]})", "trailing characters at line 1 column 35"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a",1]]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 30"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":["a: 1"]})", "invalid type: string \"a: 1\", expected a tuple of size 2 at line 1 column 31"},
      {[](std::string_view t) { return read_failure(read_document<HttpRecord>, t); },
       R"({"method":"GET","url":"u","headers":null})", "invalid type: null, expected a sequence at line 1 column 40"},
      {[](std::string_view t) { return read_failure(read_document<HttpExchange>, t); },
       R"({"attempt":1,"request":{"method":"GET","url":"u","headers":[]},"timing":{"latency_ms":1},"finalized":null})",
       "invalid type: null, expected a boolean at line 1 column 105"},
      {[](std::string_view t) { return read_failure(read_document<ProviderRecord>, t); },
       R"(["p","m",null,"explicit",null])",
       "invalid length 5, expected struct ProviderRecord with 6 elements at line 1 column 30"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(Recording, RecordingReadingErrors) {
  const std::string head = R"({"schema":1,"call_id":"c","recorded_at":"t",)";
  const std::string input = R"("input":{"prompt":[],"options":null},)";
  const std::string provider = R"("provider":{"provider":"p","model_id":"m","api_key_source":"unknown"},)";
  const std::string exchanges = R"("exchanges":[],)";
  const std::string outcome = R"("outcome":{"status":"success"})";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {head + input + provider + exchanges + R"("outcome":null})",
       "invalid type: null, expected struct OutcomeRecord at line 1 column 180"},
      {head + input + provider + R"("exchanges":[]})", "missing field `outcome` at line 1 column 166"},
      {head + R"("input":{"prompt":[]},)" + provider + exchanges + outcome, "missing field `options` at line 1 column 65"},
      {head + input + provider + R"("exchanges":null,)" + outcome,
       "invalid type: null, expected a sequence at line 1 column 167"},
      {head + input + provider + exchanges + outcome.substr(0, outcome.size() - 1) + R"(},"complete":null})",
       "invalid type: null, expected a boolean at line 1 column 212"},
      {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"call_id":"a","call_id":"b"})", "duplicate field `call_id` at line 1 column 24"},
      {R"([1,"c","t",[[],null],["p","m",null,"u",null,null]])",
       "invalid length 5, expected struct Recording with 11 elements at line 1 column 50"},
      {R"([1,"c","t",[[],null],["p","m",null,"u",null,null],[]])",
       "invalid length 6, expected struct Recording with 11 elements at line 1 column 53"},
      {R"([1,"c","t",[[]],["p","m",null,"u",null,null],[],["error",null,null,null]])",
       "invalid length 1, expected struct InputRecord with 2 elements at line 1 column 15"},
      {head + input + provider + exchanges + outcome + "}" + head + input + provider + exchanges + outcome + "}",
       "trailing characters at line 1 column 198"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_recording, c.text), c.error) << c.text;
}
