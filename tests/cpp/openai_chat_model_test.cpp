/*
 * Drives the OpenAI chat model against a local HTTP server and checks both directions: the request
 * that was sent and the result or error made from the answer. The helpers build a configuration
 * aimed at the server, wait for the asynchronous calls and provide handlers with fixed answers.
 * Blocking answers come back as one result, while streams are drained into one line of text per
 * part, so the order of parts can be compared whole. Failures before a stream is open are thrown;
 * later ones arrive as parts.
 */
#include "providers/openai/model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/openai/stream.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::openai;
using core::Json;
using core::parse_json_value;
using core::to_json_text;
using providers::common::json_request_headers;

namespace {

using drelvo::test::error_of;
using drelvo::test::user_says;

// An answer full of conflicts: two different cached counts, cached and written tokens that add up
// to more than the prompt, more reasoning tokens than output tokens, arguments that are not JSON,
// an annotation that is no citation and a second choice. The first test settles each of them.
constexpr const char* kCompletion = R"({
  "id": "chatcmpl-1", "object": "chat.completion", "created": 1700000000, "model": "gpt-4o-2024-08-06",
  "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hello!", "reasoning_content": "think",
    "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "get", "arguments": "{\"x\": 1}"}},
                   {"id": "call_2", "type": "function", "function": {"name": "raw", "arguments": "not json"}}],
    "annotations": [{"type": "file"}, {"type": "url_citation", "url_citation": {"url": "u", "title": 5}}]},
    "logprobs": {"content": [{"token": "Hello"}], "refusal": null}, "finish_reason": "tool_calls"},
    {"index": 1, "message": {"role": "assistant", "content": "second"}, "finish_reason": "stop"}],
  "usage": {"prompt_tokens": 100, "completion_tokens": 7, "total_tokens": 107, "cached_tokens": 30,
    "prompt_tokens_details": {"cached_tokens": 99, "cache_write_tokens": 80},
    "completion_tokens_details": {"reasoning_tokens": 9, "accepted_prediction_tokens": 2}}
})";

OpenAICompatConfig config_for(const test::HttpTestServer& server, std::string provider = "openai") {
  // The trailing slash is deliberate: requests must still go to /v1/chat/completions, without a
  // double slash.
  auto config = openai_compat_config_with_base_url(openai_compat_config_new("sk-test"), server.url("/v1/"));
  config.provider = std::move(provider);
  // The wait of 5 ms keeps the retry tests quick. With two retries a call that keeps failing sends
  // three requests.
  config.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 2, 2};
  return config;
}


core::GenerateResult generate(const core::LanguageModelV4& model, const core::CallOptions& options) {
  return transport::block_on(model.do_generate(options));
}

// Returns once the stream is open, so a failure to open it is thrown from here; the parts are
// still to be read from the result.
core::StreamResult stream(const core::LanguageModelV4& model, const core::CallOptions& options) {
  return transport::block_on(model.do_stream(options));
}


test::Handler openai_answer(int status, std::string body, std::string content_type = "application/json") {
  // Captures copies, since the handler runs after this function has returned. It gives the same
  // answer to every request, so a retry meets the same failure again.
  return [status, body, content_type](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(status, {{"Content-Type", content_type}, {"X-Request-Id", "req-9"}}, body);
  };
}

// Sends all the events as one body and then ends, so a list without "[DONE]" plays a connection
// that stops early.
test::Handler sse(std::vector<std::string> events) { return openai_answer(200, test::sse_body(events), "text/event-stream"); }

}  // namespace

TEST(OpenAIChatModel, GenerateSendsTheRequestAndReadsTheAnswer) {
  test::HttpTestServer server(openai_answer(200, kCompletion));
  auto config = config_for(server);
  config.organization = "org-1";
  // The project header is set in three places: here, in config.project and in the call's own
  // headers. The call's value must win.
  config.headers = core::StringMap<std::string>{{"X-Extra", "1"}, {"OpenAI-Project", "configured"}};
  config.project = "proj-1";
  const auto model = openai_chat_model(config, "gpt-4o");

  auto options = user_says("hi");
  options.headers = core::StringMap<std::string>{{"OpenAI-Project", "from-call"}};
  options.max_output_tokens = 64;
  const auto result = generate(*model, options);

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  // The token limit goes out as "max_tokens", the default name; a profile can rename it with
  // max_tokens_key.
  EXPECT_EQ(request.body, R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"max_tokens":64})");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("OpenAI-Organization"), "org-1");
  EXPECT_EQ(request.header("OpenAI-Project"), "from-call");
  // Counted as well as read, because the losing values must be replaced and not sent as further
  // headers of the same name.
  EXPECT_EQ(request.header_count("OpenAI-Project"), 1u);
  EXPECT_EQ(request.header("X-Extra"), "1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header_count("User-Agent"), 0u);

  // Text, reasoning, two tool calls and one source. The "file" annotation yields nothing, and
  // neither does the second choice.
  ASSERT_EQ(result.content.size(), 5u);
  EXPECT_EQ(std::get<core::OutputContent::Text>(result.content[0].value).text, "Hello!");
  EXPECT_EQ(std::get<core::OutputContent::Reasoning>(result.content[1].value).text, "think");
  const auto& call = std::get<core::OutputContent::ToolCall>(result.content[2].value);
  EXPECT_EQ(call.tool_call_id, "call_1");
  // The arguments came as the string {"x": 1} and are parsed, so they are written back without the
  // space. Those of the next call do not parse and stay a string.
  EXPECT_EQ(to_json_text(call.input), R"({"x":1})");
  EXPECT_EQ(std::get<core::OutputContent::ToolCall>(result.content[3].value).input, Json("not json"));
  const auto& source = std::get<core::OutputContent::Source>(result.content[4].value);
  // The number is the position among all annotations: the skipped "file" entry is 0, so the first
  // citation is 1.
  EXPECT_EQ(source.id, "annotation-1");
  EXPECT_EQ(source.url, "u");
  // The title was sent as the number 5. A title that is not a string is treated as missing and
  // does not fail the answer.
  EXPECT_EQ(source.title, std::nullopt);

  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(result.finish_reason.raw, "tool_calls");
  const auto& in = result.usage.input_tokens;
  EXPECT_EQ(in.total, 100u);
  EXPECT_EQ(in.cache_read, 30u);  // the top-level count wins
  EXPECT_EQ(in.cache_write, 80u);
  EXPECT_EQ(in.no_cache, 0u);  // 100 - 30 - 80 stops at 0
  // 7 output tokens less 9 for reasoning would be negative and stops at 0, as the uncached input
  // does.
  EXPECT_EQ(result.usage.output_tokens.text, 0u);
  EXPECT_EQ(result.usage.output_tokens.reasoning, 9u);
  // The raw usage keeps what the service sent, including the cached count of 99 that lost.
  EXPECT_EQ(result.usage.raw, parse_json_value(kCompletion)["usage"]);
  // The logprobs are the inner "content" list without its wrapper. The rejected count was not sent
  // and so has no member here, not even a null.
  EXPECT_EQ(to_json_text(*result.provider_metadata),
            R"({"openai":{"logprobs":[{"token":"Hello"}],"acceptedPredictionTokens":2}})");
  EXPECT_EQ(result.response.id, "chatcmpl-1");
  // 1700000000 seconds since 1970, written as a UTC time.
  EXPECT_EQ(result.response.timestamp, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(result.response.model_id, "gpt-4o-2024-08-06");
  // The result shows the very text that was sent.
  ASSERT_TRUE(result.request_body);
  EXPECT_EQ(*result.request_body.text(), request.body);
  ASSERT_TRUE(result.response_headers);
  // Found by its lower-case name although the server sent X-Request-Id.
  EXPECT_EQ(*result.response_headers->find("x-request-id"), "req-9");
}

TEST(OpenAIChatModel, HeaderRules) {
  test::HttpTestServer server(openai_answer(200, R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant"}}],"usage":{}})"));
  auto config = config_for(server);
  config.api_key = "";
  // Both names are in lower case to show that headers are matched without regard to case. The two
  // end differently: authorization replaces the model's own, while content-type gives way to the
  // JSON type of the body.
  config.headers = core::StringMap<std::string>{{"content-type", "text/plain"}, {"authorization", "lower"}};
  generate(*openai_chat_model(config, "m"), user_says("hi"));
  auto request = server.requests().at(0);
  // A header in another case replaces the model's own.
  EXPECT_EQ(request.header("Authorization"), "lower");
  EXPECT_EQ(request.header_count("Authorization"), 1u);

  const auto headers = json_request_headers(openai_chat_request_headers(config, user_says("hi")));
  // The body's own content type is the only one sent.
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  // The exact list shows what the counts cannot: the configured header keeps its spelling, and
  // text/plain is gone.
  EXPECT_EQ(headers, (core::HeaderList{{"authorization", "lower"}, {"Content-Type", "application/json"}}));
  config.headers = core::StringMap<std::string>{{"Authorization", "Token t"}};
  EXPECT_EQ(*openai_config_headers(config).find("Authorization"), "Token t");
}

TEST(OpenAIChatModel, ReadingFailures) {
  struct Case {
    const char* body;
    core::CoreErrorKind kind;
    // A part of the error text. Each body arrives with status 200, so the failures come from what
    // the body says: an error object with code 502 is reported as HTTP 502, and one without a code
    // names no status at all.
    const char* message;
  } cases[] = {
      {R"({"id":"c","model":"m","choices":[],"usage":{}})", core::CoreErrorKind::InvalidResponseData,
       "no choices in response"},
      {"oops", core::CoreErrorKind::JsonParse, "expected value"},
      {"<html>oops</html>", core::CoreErrorKind::ApiCall, "HTTP 200: the service answered with an HTML page, not its answer (content type application/json)"},
      {R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":[]}}],"usage":{}})",
       core::CoreErrorKind::InvalidResponseData, "expected a string"},
      // The service's error after the status was sent.
      {R"({"error":{"code":502,"message":"Provider returned error"}})", core::CoreErrorKind::ApiCall,
       "HTTP 502: Provider returned error"},
      {R"({"id":"c","model":"m","choices":[],"error":{"message":"m","type":"server_error"}})",
       core::CoreErrorKind::ApiCall, "API call error: m"},
  };
  // A fresh server for each case, as a server has one fixed answer.
  for (const auto& c : cases) {
    test::HttpTestServer server(openai_answer(200, c.body));
    const auto model = openai_chat_model(config_for(server), "m");
    const auto e = error_of([&] { generate(*model, user_says("hi")); });
    EXPECT_EQ(e.kind(), c.kind) << c.body;
    EXPECT_NE(e.display().find(c.message), std::string::npos) << e.display();
  }
}

TEST(OpenAIChatModel, RefusalIsTextMarkedAsARefusal) {
  test::HttpTestServer server(openai_answer(200, R"({"id":"chatcmpl-r","object":"chat.completion","created":1700000000,
      "model":"gpt-4o-2024-08-06","choices":[{"index":0,"message":{"role":"assistant","content":null,
      "refusal":"I'm sorry, I can't assist with that request.","annotations":[]},"logprobs":null,"finish_reason":"stop"}],
      "usage":{"prompt_tokens":20,"completion_tokens":10,"total_tokens":30}})"));
  const auto result = generate(*openai_chat_model(config_for(server), "m"), user_says("hi"));
  // The null content and the empty annotations add no items, so the refusal stands alone.
  ASSERT_EQ(result.content.size(), 1u);
  const auto& text = std::get<core::OutputContent::Text>(result.content[0].value);
  EXPECT_EQ(text.text, "I'm sorry, I can't assist with that request.");
  // The service ends a refusal with an ordinary "stop", so this mark is what tells it from a
  // normal answer.
  EXPECT_EQ(to_json_text(*text.provider_metadata), R"({"openai":{"refusal":true}})");
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Stop);
}

TEST(OpenAIChatModel, MinimalAnswer) {
  test::HttpTestServer server(openai_answer(200, R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"",
      "reasoning":"r","reasoning_content":""}}],"usage":{}})"));
  const auto result = generate(*openai_chat_model(config_for(server), "m"), user_says("hi"));
  EXPECT_TRUE(result.content.empty());  // empty text; the empty reasoning_content wins over "reasoning"
  // With no finish reason a blocking answer ends as Other, whereas a stream closed by "[DONE]"
  // without one ends as stop.
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_EQ(result.finish_reason.raw, std::nullopt);
  EXPECT_EQ(result.response.timestamp, std::nullopt);
  // Counts left out are unknown, and so is what is derived from them.
  EXPECT_EQ(result.usage.input_tokens.total, std::nullopt);
  // Derived from the total, so it must stay unknown; a 0 would claim that the whole prompt was
  // cached.
  EXPECT_EQ(result.usage.input_tokens.no_cache, std::nullopt);
  EXPECT_EQ(result.usage.input_tokens.cache_read, std::nullopt);
  EXPECT_EQ(result.usage.input_tokens.cache_write, std::nullopt);
  EXPECT_EQ(result.usage.output_tokens.total, std::nullopt);
  EXPECT_EQ(result.usage.output_tokens.text, std::nullopt);
  EXPECT_EQ(result.usage.output_tokens.reasoning, std::nullopt);
  // An empty usage object is kept as an empty object, which differs from having no usage.
  EXPECT_EQ(result.usage.raw, Json::object());
  // The provider's entry is there even with nothing to put in it.
  EXPECT_EQ(to_json_text(*result.provider_metadata), R"({"openai":{}})");

  const auto mapped = [](const char* raw) { return map_openai_finish_reason(raw).unified; };
  EXPECT_EQ(mapped("stop"), core::UnifiedFinishReason::Stop);
  EXPECT_EQ(mapped("length"), core::UnifiedFinishReason::Length);
  EXPECT_EQ(mapped("content_filter"), core::UnifiedFinishReason::ContentFilter);
  // "function_call" and "tool_calls" both map to ToolCalls. The match is exact, so "STOP" in
  // capitals is Other.
  EXPECT_EQ(mapped("function_call"), core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(mapped("STOP"), core::UnifiedFinishReason::Other);
  // The raw reason is kept as sent, even when it is empty and maps to no known reason.
  EXPECT_EQ(map_openai_finish_reason("").raw, "");
}

// A blocking answer's metadata is written as text, its common forms shared:
// the text and value must be the ones the stream's metadata has.
TEST(OpenAIChatModel, AnswerMetadataTextIsTheStreamsValue) {
  // Each input is optional on its own. The usages vary which prediction counts are present, zero
  // or larger, because a count of 0 and a missing count must not be mixed up.
  struct Case {
    const char* logprobs;  // null: none
    const char* usage;     // null: no usage
  };
  const Case cases[] = {
      {nullptr, nullptr},
      {nullptr, R"({"prompt_tokens":1})"},
      {nullptr, R"({"completion_tokens_details":{"reasoning_tokens":3}})"},
      {nullptr, R"({"completion_tokens_details":{"accepted_prediction_tokens":0,"rejected_prediction_tokens":0}})"},
      {nullptr, R"({"completion_tokens_details":{"accepted_prediction_tokens":0}})"},
      {nullptr, R"({"completion_tokens_details":{"rejected_prediction_tokens":0}})"},
      {nullptr, R"({"completion_tokens_details":{"accepted_prediction_tokens":0,"rejected_prediction_tokens":4}})"},
      {nullptr, R"({"completion_tokens_details":{"accepted_prediction_tokens":7,"rejected_prediction_tokens":0}})"},
      {R"([{"token":"a\n","logprob":-0.5}])",
       R"({"completion_tokens_details":{"accepted_prediction_tokens":0,"rejected_prediction_tokens":0}})"},
      {"[]", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Json> logprobs =
        c.logprobs ? std::optional<Json>(parse_json_value(c.logprobs)) : std::nullopt;
    const std::optional<providers::openai::UsageResponse> usage =
        c.usage ? std::optional<providers::openai::UsageResponse>(openai_usage_response_from_value(parse_json_value(c.usage)))
                : std::nullopt;
    // The value built member by member is the reference, and the text from openai_answer_metadata
    // is measured against it. A null pointer stands for an answer without usage.
    const Json expected = openai_provider_metadata(logprobs, usage ? &*usage : nullptr);
    const core::SharedJson text = openai_answer_metadata(logprobs, usage ? &*usage : nullptr);
    const std::string label = std::string(c.logprobs ? c.logprobs : "-") + " " + (c.usage ? c.usage : "-");
    // Compares the characters, so the order of members and the escaping of the newline in "a\n"
    // must agree too; the next check compares the values.
    EXPECT_EQ(text.text(), to_json_text(expected)) << label;
    EXPECT_TRUE(text == expected) << label;
  }
}

TEST(OpenAIChatModel, ErrorStatusesAndRetries) {
  // Declared before the server whose handler refers to it, so it is destroyed after the server. It
  // is atomic because the handler need not run on the test's thread.
  std::atomic<int> calls{0};
  test::HttpTestServer flaky([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    // calls++ gives the old value, so the first request alone is refused with 429 and the retry
    // gets the answer.
    if (calls++ == 0) {
      c.respond(429, {{"Content-Type", "application/json"}}, R"({"error":{"message":"slow down","type":"rate_limit"}})");
      return;
    }
    c.respond(200, {{"Content-Type", "application/json"}}, R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant","content":"ok"}}],"usage":{}})");
  });
  const auto model = openai_chat_model(config_for(flaky), "m");
  EXPECT_EQ(std::get<core::OutputContent::Text>(generate(*model, user_says("hi")).content.at(0).value).text, "ok");
  EXPECT_EQ(flaky.request_count(), 2u);

  test::HttpTestServer refusing(openai_answer(400, R"({"error":{"message":"bad model","type":"invalid_request_error"}})"));
  const auto e = error_of([&] { generate(*openai_chat_model(config_for(refusing), "m"), user_says("hi")); });
  ASSERT_EQ(e.kind(), core::CoreErrorKind::ApiCall);
  EXPECT_EQ(e.api()->message, "bad model");
  // The error has no "code", so its "type" serves as the provider's code.
  EXPECT_EQ(e.api()->provider_code, "invalid_request_error");
  EXPECT_EQ(e.api()->status_code, 400);
  // A 400 is not retried, since the same request would be refused again.
  EXPECT_EQ(refusing.request_count(), 1u);

  // The call's retry count replaces the configuration's for that call only.
  test::HttpTestServer failing(openai_answer(503, R"({"error":{"message":"down"}})"));
  const auto failing_model = openai_chat_model(config_for(failing), "m");
  auto once = user_says("hi");
  // Zero means no retries, not no request: the call is still sent once.
  once.max_retries = 0;
  EXPECT_EQ(error_of([&] { generate(*failing_model, once); }).api()->status_code, 503);
  EXPECT_EQ(failing.request_count(), 1u);
  // The error is expected and already checked above; only the number of requests matters here.
  error_of([&] { generate(*failing_model, user_says("hi")); });
  // One request from the call without retries, then three from the call with the configured two
  // retries: 1 + 3 = 4.
  EXPECT_EQ(failing.request_count(), 4u);
}

TEST(OpenAIChatModel, BodyOverridesOfProviderAndCall) {
  test::HttpTestServer server(openai_answer(200, R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant"}}],"usage":{}})"));
  auto config = config_for(server);
  config.body_overrides = parse_json_value(R"({"a":1,"b":{"c":2}})");
  auto options = user_says("hi");
  // Merged over the provider's overrides, member by member: the null removes "c" from "b" and
  // leaves it as {}, "a" is untouched and "d" is added at the end.
  options.body_overrides = parse_json_value(R"({"b":{"c":null},"d":3})");
  generate(*openai_chat_model(config, "m"), options);
  EXPECT_EQ(server.requests().at(0).body, R"({"model":"m","messages":[{"role":"user","content":"hi"}],"a":1,"b":{},"d":3})");
}

TEST(OpenAIChatModel, DescribeNeverShowsCredentials) {
  // Only lends its address; describe() is checked without any call to the model.
  test::HttpTestServer server(openai_answer(200, "{}"));
  auto config = config_for(server, "groq");
  // One header whose value must be hidden and one that may be shown, so the test also notices when
  // everything is blanked out.
  config.headers = core::StringMap<std::string>{{"X-Api-Key", "secret-1"}, {"X-Trace", "t"}};
  config.body_overrides = parse_json_value(R"({"a":1})");
  config.profile.max_tokens_key = "max_completion_tokens";
  const auto record = openai_chat_model(config, "llama")->describe();
  EXPECT_EQ(record.provider, "groq");
  EXPECT_EQ(record.model_id, "llama");
  // The base URL appears without the trailing slash that config_for gave it.
  EXPECT_EQ(record.base_url, server.url("/v1"));
  // Says where the key came from and not what it is. This is the value when the configuration sets
  // no other source.
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_EQ(to_json_text(*record.profile),
            R"({"supports_top_k":true,"supports_tools":true,"supports_response_format":true,)"
            R"("stream_usage_key":null,"max_tokens_key":"max_completion_tokens"})");
  // The header names stay readable and only the value of X-Api-Key is replaced. The retry count of
  // 2 comes from config_for.
  EXPECT_EQ(to_json_text(*record.provider_options),
            R"({"base_url":null,"headers":{"X-Api-Key":"[REDACTED]","X-Trace":"t"},"organization":null,)"
            R"("project":null,"max_retries":2,"body_overrides":{"a":1}})");
  config.api_key_source = "env:GROQ_API_KEY";
  EXPECT_EQ(openai_chat_model(config, "llama")->describe().api_key_source, "env:GROQ_API_KEY");
}

TEST(OpenAIChatStream, TypicalStreamWithToolCall) {
  // The third tool call event has another id and name for index 0, and the last event comes after
  // "[DONE]". Neither may show up in the parts.
  test::HttpTestServer server(sse({
      R"({"id":"c1","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":"Hel"}}]})",
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":"lo"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"get","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"x\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"other","function":{"name":"renamed","arguments":":1}"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":5}})",
      "[DONE]",
      R"({"choices":[{"delta":{"content":"after done"}}]})",
  }));
  auto options = user_says("hi");
  // The model "o3" does not get this setting: it is missing from the request below and accounts
  // for the one warning in StreamStart.
  options.temperature = 0.5;
  auto result = stream(*openai_chat_model(config_for(server), "o3"), options);
  // The usage has to be asked for in a stream, which the default profile does through
  // "stream_options".
  EXPECT_EQ(*result.request_body.text(),
            R"({"model":"o3","messages":[{"role":"user","content":"hi"}],"stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(server.requests().at(0).body, *result.request_body.text());
  EXPECT_EQ(*result.response_headers->find("x-request-id"), "req-9");
  // An empty first content still opens the text and gives an empty delta, but empty arguments in
  // the event that opens a call give none. The pieces {"x" and :1} are joined before they are
  // parsed for the ToolCall. Finish waits for the end of the stream, because the usage came in an
  // event after the finish reason.
  EXPECT_EQ(test::drain(result), (std::vector<std::string>{
                                     "StreamStart warnings=1",
                                     "ResponseMetadata c1 2023-11-14T22:13:20+00:00 gpt-4o",
                                     "TextStart 0",
                                     R"(TextDelta 0 "")",
                                     R"(TextDelta 0 "Hel")",
                                     R"(TextDelta 0 "lo")",
                                     "ToolInputStart call_1 get",
                                     R"(ToolInputDelta call_1 "{\"x\"")",
                                     R"(ToolInputDelta call_1 ":1}")",
                                     "TextEnd 0",
                                     "ToolInputEnd call_1",
                                     R"(ToolCall call_1 get {"x":1})",
                                     R"(Finish tool-calls/tool_calls in=3 out=5 {"openai":{}})",
                                 }));
}

TEST(OpenAIChatStream, ReasoningTextAndEnding) {
  // One stream for each case: the events the server sends and the parts they must become. The name
  // is printed when a case fails.
  struct Case {
    const char* name;
    // The stream ends at the first error or at an exact "[DONE]". With a space after it the marker
    // is read as JSON and fails at its second character, D. Without the marker a finish reason is
    // enough for a complete answer; with neither, the stream counts as cut off.
    std::vector<std::string> events;
    // One line per part, with "-" for a missing value; Finish shows the unified reason, a slash
    // and the raw one. Text closes an open reasoning block, but reasoning leaves an open text
    // block alone, so TextEnd can come last. After an error the open blocks are still closed and
    // Finish gives no usage, even if an earlier chunk carried some.
    std::vector<std::string> parts;
  } cases[] = {
      {"reasoning then content in one delta",
       {R"({"choices":[{"delta":{"reasoning_content":"think","content":"say"}}]})", "[DONE]"},
       {"StreamStart warnings=0", "ReasoningStart reasoning-0", R"(ReasoningDelta reasoning-0 "think")",
        "ReasoningEnd reasoning-0", "TextStart 0", R"(TextDelta 0 "say")", "TextEnd 0",
        R"(Finish stop/- in=- out=- {"openai":{}})"}},
      {"content then reasoning",
       {R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"reasoning":"b","content":null}}]})",
        "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "ReasoningStart reasoning-0",
        R"(ReasoningDelta reasoning-0 "b")", "ReasoningEnd reasoning-0", "TextEnd 0",
        R"(Finish stop/- in=- out=- {"openai":{}})"}},
      {"text after a finish reason opens a new text part",
       {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})",
        R"({"choices":[{"delta":{"content":"b"}}]})", "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "TextEnd 0", "TextStart 0", R"(TextDelta 0 "b")",
        "TextEnd 0", R"(Finish length/length in=- out=- {"openai":{}})"}},
      {"tool calls without a finish reason end the stream; unparsable arguments stay text",
       {R"({"choices":[{"delta":{"content":"x","tool_calls":[{"function":{"name":"f","arguments":"{\"a\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"t2","function":{"name":"g"}},{"index":0,"function":{"arguments":""}}]}}]})",
        "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "x")", "ToolInputStart  f", R"(ToolInputDelta  "{\"a\"")",
        "ToolInputStart t2 g", R"(ToolInputDelta  "")", "TextEnd 0", "ToolInputEnd ", R"(ToolCall  f "{\"a\"")",
        "ToolInputEnd t2", R"(ToolCall t2 g "")", R"(Finish stop/- in=- out=- {"openai":{}})"}},
      {"citations in two chunks are both annotation-0; logprobs from the last chunk",
       {R"({"choices":[{"delta":{"annotations":[{"type":"url_citation","url_citation":{"url":"a","title":"A"}}]},"logprobs":{"content":[1]}}]})",
        R"({"choices":[{"delta":{"annotations":[{"type":"url_citation","url_citation":{"url":"b"}}]},"logprobs":{"content":[2]}}]})",
        R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens_details":{"rejected_prediction_tokens":4}}})",
        R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens_details":{"accepted_prediction_tokens":3}}})",
        "[DONE]"},
       {"StreamStart warnings=0", "Source annotation-0 a A", "Source annotation-0 b -",
        R"(Finish stop/- in=2 out=- {"openai":{"logprobs":[2],"acceptedPredictionTokens":3}})"}},
      {"a refusal streams as text marked as a refusal",
       {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":null,"refusal":""}}]})",
        R"({"choices":[{"index":0,"delta":{"refusal":"I'm sorry"}}]})",
        R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", "[DONE]"},
       {"StreamStart warnings=0", R"(TextStart 0 {"openai":{"refusal":true}})",
        R"(TextDelta 0 "" {"openai":{"refusal":true}})", R"(TextDelta 0 "I'm sorry" {"openai":{"refusal":true}})",
        "TextEnd 0", R"(Finish stop/stop in=- out=- {"openai":{}})"}},
      {"of several choices only the first counts",
       {R"({"choices":[{"index":0,"delta":{"content":"{\"a"}},{"index":1,"delta":{"content":"{\"b"}}]})",
        R"({"choices":[{"index":1,"delta":{"content":"\"}"},"finish_reason":"length"}]})",
        R"({"choices":[{"index":0,"delta":{"content":"\"}"},"finish_reason":"stop"}]})",
        R"({"choices":[{"delta":{"content":"!"}}]})", "[DONE]"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "{\"a")", R"(TextDelta 0 "\"}")", "TextEnd 0",
        "TextStart 0", R"(TextDelta 0 "!")", "TextEnd 0", R"(Finish stop/stop in=- out=- {"openai":{}})"}},
      {"a body that ends with neither a finish reason nor [DONE] was cut off",
       {R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":5}})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")",
        "Error invalid response data: stream ended before it was complete", "TextEnd 0",
        R"(Finish error/- in=- out=- {"openai":{}})"}},
      {"a finish reason without [DONE] is a complete answer",
       {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "TextEnd 0",
        R"(Finish stop/stop in=- out=- {"openai":{}})"}},
      {"content that is not JSON ends with an error",
       {R"({"choices":[{"delta":{"content":"a"}}]})", "[DONE] "},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "Error JSON parse error: expected value at line 1 column 2",
        "TextEnd 0", R"(Finish error/- in=- out=- {"openai":{}})"}},
      {"an error event later in the stream",
       {R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":5}})",
        R"({"error":{"message":"overloaded","code":529}})", R"({"choices":[{"delta":{"content":"never"}}]})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "Error API call error: HTTP 529: overloaded",
        "TextEnd 0", R"(Finish error/- in=- out=- {"openai":{}})"}},
      {"an event that is the error object itself (vLLM)",
       {R"({"choices":[{"delta":{"content":"a"}}]})",
        R"({"object":"error","message":"too long","type":"BadRequestError","param":null,"code":400})"},
       {"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", "Error API call error: HTTP 400: too long",
        "TextEnd 0", R"(Finish error/- in=- out=- {"openai":{}})"}},
      {"calls without an index are told apart by id; one without an id goes on with the call before it",
       {R"({"choices":[{"delta":{"tool_calls":[{"id":"call_1","function":{"name":"f","arguments":"{\"a\":"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"1}"}},{"id":"call_2","function":{"name":"g","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"insufficient_system_resource"}]})"},
       {"StreamStart warnings=0", "ToolInputStart call_1 f", R"(ToolInputDelta call_1 "{\"a\":")",
        R"(ToolInputDelta call_1 "1}")", "ToolInputStart call_2 g", R"(ToolInputDelta call_2 "{}")",
        "ToolInputEnd call_1", R"(ToolCall call_1 f {"a":1})", "ToolInputEnd call_2", "ToolCall call_2 g {}",
        R"(Finish error/insufficient_system_resource in=- out=- {"openai":{}})"}},
      {"each response member from the first chunk that carries it (Azure opens with empty ones)",
       {R"({"id":"","created":0,"model":"","choices":[],"prompt_filter_results":[]})",
        R"({"id":"c1","created":0,"model":"","choices":[{"delta":{"content":"a"}}]})",
        R"({"id":"c2","created":1700000000,"model":"gpt-4o","choices":[],"usage":{"prompt_tokens":1}})", "[DONE]"},
       {"StreamStart warnings=0", "ResponseMetadata c1 - -", "TextStart 0", R"(TextDelta 0 "a")",
        "ResponseMetadata c1 2023-11-14T22:13:20+00:00 gpt-4o", "TextEnd 0",
        R"(Finish stop/- in=1 out=- {"openai":{}})"}},
      {"a chunk of the wrong shape",
       {R"({"choices":{}})"},
       {"StreamStart warnings=0", "Error invalid response data: invalid type: an object, expected an array at line 1 column 12",
        R"(Finish error/- in=- out=- {"openai":{}})"}},
  };
  // Several cases turn on what a later chunk may change. The last usage replaces the one before it
  // and is not merged, so a rejected count of 4 vanishes when the next usage lacks it. Response
  // members work the other way: the first id that is not empty stays, and the metadata part is
  // sent again when the time and model become known.
  for (const auto& c : cases) {
    // The events of a case are served whole, so its parts depend on their content and not on
    // timing.
    test::HttpTestServer server(sse(c.events));
    auto result = stream(*openai_chat_model(config_for(server), "gpt-4o"), user_says("hi"));
    // Compares the entire list, so an extra part, such as one from an event after an error, fails
    // the case as well.
    EXPECT_EQ(test::drain(result), c.parts) << c.name;
  }
}

TEST(OpenAIChatStream, UsageKeyAndRawChunks) {
  // The usage is sent twice per style with different numbers, so the result shows which one was
  // read: 100 and then 200 at the top level, 7 and 2 inside "x_groq" of the second event only.
  const std::vector<std::string> events = {
      R"({"id":"g","choices":[{"delta":{"content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":100},"x_groq":{"id":"x"}})",
      R"({"choices":[],"usage":{"prompt_tokens":200},"x_groq":{"usage":{"prompt_tokens":7,"completion_tokens":2}}})",
      "[DONE]",
  };
  test::HttpTestServer server(sse(events));
  auto config = config_for(server, "groq");
  // With this key the usage is read from inside that member, and the request no longer carries
  // "stream_options".
  config.profile.stream_usage_key = "x_groq";
  auto options = user_says("hi");
  options.include_raw_chunks = true;
  auto result = stream(*openai_chat_model(config, "llama"), options);
  EXPECT_EQ(server.requests().at(0).body,
            R"({"model":"llama","messages":[{"role":"user","content":"hi"}],"stream":true})");
  const auto parts = test::drain(result);
  // StreamStart, a raw chunk with the four parts made from it, then a second raw chunk and Finish.
  // "[DONE]" gives no raw part.
  ASSERT_EQ(parts.size(), 8u);
  // A raw part comes ahead of the parts made from its chunk and holds the event's text.
  EXPECT_EQ(parts[1], "Raw " + events[0]);
  EXPECT_EQ(parts[2], "ResponseMetadata g - -");
  // The finish reason in the first chunk closes the text at once, before the second chunk is seen.
  EXPECT_EQ(parts[5], "TextEnd 0");
  EXPECT_EQ(parts[6], "Raw " + events[1]);
  // The top-level 200 is ignored although it stands in the same event.
  EXPECT_EQ(parts[7], R"(Finish stop/stop in=7 out=2 {"openai":{}})");

  // Without the key only the top-level usage counts.
  test::HttpTestServer keyless(sse(events));
  auto keyless_result = stream(*openai_chat_model(config_for(keyless), "llama"), user_says("hi"));
  // The later top-level usage replaces the earlier 100. It has no completion count, so the output
  // stays unknown and the 2 inside "x_groq" is not used.
  EXPECT_EQ(test::drain(keyless_result).back(), R"(Finish stop/stop in=200 out=- {"openai":{}})");
}

TEST(OpenAIChatStream, OpeningFailures) {
  // An error in the very first event is thrown by the opening call, as a refused request would be;
  // later in a stream the same object becomes an Error part.
  test::HttpTestServer first_error(sse({R"({"error":{"message":"m"}})", R"({"choices":[]})"}));
  auto e = error_of([&] { stream(*openai_chat_model(config_for(first_error), "m"), user_says("hi")); });
  ASSERT_EQ(e.kind(), core::CoreErrorKind::ApiCall);
  EXPECT_EQ(e.api()->message, "m");

  test::HttpTestServer refusing(openai_answer(401, R"({"error":{"message":"bad key","type":"auth"}})"));
  e = error_of([&] { stream(*openai_chat_model(config_for(refusing), "m"), user_says("hi")); });
  EXPECT_EQ(e.api()->status_code, 401);
  EXPECT_EQ(e.api()->message, "bad key");

  auto bad = user_says("hi");
  // A part the request cannot express, to make the conversion of the prompt fail.
  bad.prompt[0].content.push_back(core::ContentPart::FileUrl{"u", "application/pdf", std::nullopt});
  test::HttpTestServer unused(openai_answer(200, "{}"));
  e = error_of([&] { stream(*openai_chat_model(config_for(unused), "m"), bad); });
  EXPECT_EQ(e.display(), "invalid argument: PDF file parts with URLs");
  // The prompt is converted before anything is sent, so the service sees no request.
  EXPECT_EQ(unused.request_count(), 0u);

  // A stream without events does open. That it is incomplete shows only while reading, so the
  // error is a part and not an exception.
  test::HttpTestServer empty(sse({}));
  auto result = stream(*openai_chat_model(config_for(empty), "m"), user_says("hi"));
  EXPECT_EQ(test::drain(result), (std::vector<std::string>{
                                     "StreamStart warnings=0",
                                     "Error invalid response data: stream ended before it was complete",
                                     R"(Finish error/- in=- out=- {"openai":{}})"}));
}

TEST(OpenAIChatStream, DroppedEarly) {
  // Keeps the response open after two events, so the client has to leave while the server is still
  // sending.
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {{"Content-Type", "text/event-stream"}});
    c.chunk(test::sse_body({R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"content":"b"}}]})"}));
    // Ends as soon as the client has gone, and after 100 rounds of 20 ms, about two seconds, in
    // any case, so a connection that is never dropped cannot hang the test.
    for (int i = 0; i < 100 && c.open(); ++i) {
      c.sleep_ms(20);
      // A line that starts with a colon is a comment in an event stream and yields no part.
      c.chunk(": keep-alive\n\n");
    }
  });
  auto result = stream(*openai_chat_model(config_for(server), "m"), user_says("hi"));
  // Four parts are all that the two events give. Asking for a fifth would wait on a server that
  // sends only comments.
  EXPECT_EQ(test::drain_some(result, 4),
            (std::vector<std::string>{"StreamStart warnings=0", "TextStart 0", R"(TextDelta 0 "a")", R"(TextDelta 0 "b")"}));
  // The stream has been given up by now, with neither a finish reason nor "[DONE]" received.
  EXPECT_EQ(result.stream, nullptr);
}
