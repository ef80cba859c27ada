/*
 * Checks the xAI chat model from both ends. Most tests feed a response body straight into the
 * reader and look at the content, metadata or error that results, with the request passed along
 * because an echoed assistant message must be recognised. The last test runs the whole model
 * against a local HTTP server to check its address, headers, retries and description.
 */
#include "providers/xai/model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/xai/stream.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::xai;
using core::Json;

namespace {

// The HTTP status is fixed at 200, so the errors below come from the body alone. The default
// request has no messages and hence nothing an answer could echo.
core::GenerateResult read(const char* body, Json request = Json{{"messages", Json::array()}}) {
  return xai_chat_result_from_body(body, 200, {}, std::move(request), {}, {});
}

// Both arguments are pasted in as raw JSON, so a finish reason other than null must bring its own
// quotes.
std::string xai_choice(const char* message, const char* finish = "null") {
  return std::string(R"({"choices":[{"message":)") + message + R"(,"finish_reason":)" + finish + "}]}";
}

}  // namespace

// Empty text and reasoning produce no content, and only the first choice is read. Tool arguments
// are parsed when they are valid JSON; otherwise, as with `not json` or an empty string, they are
// kept as a string.
TEST(XaiChatModel, ReadsAnswers) {
  struct Case {
    std::string body;
    std::vector<std::string> content;
  };
  const Case cases[] = {
      {xai_choice(R"({"role":"assistant","content":"A","reasoning_content":"R"})"), {"Text A", "Reasoning R"}},
      {xai_choice(R"({"role":"assistant","content":"","reasoning_content":""})"), {}},
      {xai_choice(R"({"role":"assistant","tool_calls":[{"id":"t1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},
                  {"id":"t2","function":{"name":"g","arguments":"not json"}},{"id":"t3","function":{"name":"h","arguments":""}}]})"),
       {R"(ToolCall t1 f {"a":1})", R"(ToolCall t2 g "not json")", R"(ToolCall t3 h "")"}},
      {R"({"choices":[{"message":{"role":"assistant","content":"first"}},{"message":{"role":"assistant","content":"second"}}]})",
       {"Text first"}},
  };
  for (const auto& c : cases) EXPECT_EQ(test::content_lines(read(c.body.c_str())), c.content) << c.body;

  const auto cited = test::content_lines(read(R"({"choices":[{"message":{"role":"assistant"}}],"citations":["https://a","https://b"]})"));
  // Asserted, not merely expected, because the following lines index into the result.
  ASSERT_EQ(cited.size(), 2u);
  // Source ids come from a counter that runs on between calls, so its start is unknown here. The
  // number is read from the first line, `stoull` stopping at the space before the link, and the
  // next sources must be n + 1 and, in a separate answer, n + 2.
  const auto n = std::stoull(cited[0].substr(std::string("Source xai-source-").size()));
  EXPECT_EQ(cited[1], "Source xai-source-" + std::to_string(n + 1) + " https://b");
  const auto next = test::content_lines(read(R"({"choices":[{"message":{"role":"assistant"}}],"citations":["https://c"]})"));
  EXPECT_EQ(next.at(0), "Source xai-source-" + std::to_string(n + 2) + " https://c");

  // A creation time of 0 is a real time, the epoch, and must not be treated as absent.
  const auto r = read(R"({"id":"c1","created":0,"choices":[{"message":{"role":"assistant","content":"x"},"finish_reason":"stop"}],
                          "usage":{"prompt_tokens":3}})");
  EXPECT_EQ(r.response.id, "c1");
  EXPECT_EQ(r.response.timestamp, "1970-01-01T00:00:00+00:00");
  EXPECT_FALSE(r.response.model_id);  // not taken from the request
  EXPECT_EQ(r.finish_reason.raw, "stop");
  EXPECT_EQ(r.usage.input_tokens.total, 3u);
  const auto bare = read(xai_choice(R"({"role":"assistant"})").c_str());
  EXPECT_EQ(bare.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_FALSE(bare.finish_reason.raw);
  EXPECT_FALSE(bare.usage.input_tokens.total || bare.usage.output_tokens.total);  // unknown, not zero
}

TEST(XaiChatModel, EchoedPrefixIsDropped) {
  const auto body = xai_choice(R"({"role":"assistant","content":"Hello"})");
  // Builds a request whose final message has the given role and content, the two things that
  // decide whether an answer counts as an echo.
  const auto with_last = [](const char* role, Json content) {
    return Json{{"messages", Json::array({Json{{"role", "user"}, {"content", "q"}}, Json{{"role", role}, {"content", content}}})}};
  };
  // The text is dropped when it equals the final assistant message. A different text, a user's
  // message or array content leaves the answer as it is.
  EXPECT_EQ(test::content_lines(read(body.c_str(), with_last("assistant", "Hello"))), std::vector<std::string>{});
  EXPECT_EQ(test::content_lines(read(body.c_str(), with_last("assistant", "Hello!"))), std::vector<std::string>{"Text Hello"});
  EXPECT_EQ(test::content_lines(read(body.c_str(), with_last("user", "Hello"))), std::vector<std::string>{"Text Hello"});
  EXPECT_EQ(test::content_lines(read(body.c_str(), with_last("assistant", Json::array()))), std::vector<std::string>{"Text Hello"});
}

// In `display`, `*` stands for wording that is not pinned down, such as the parser's own message.
// A string under `error` is reported with the status, the object form without it, and a missing,
// null or empty `choices` gives the same error.
TEST(XaiChatModel, FaultyAnswers) {
  struct Case {
    const char* body;
    const char* display;
  };
  const Case cases[] = {
      {R"({"choices":[]})", "invalid response data: no choices in response"},
      {R"({"choices":null})", "invalid response data: no choices in response"},
      {"{}", "invalid response data: no choices in response"},
      {R"({"error":"bad key","code":"unauthorized"})", "API call error: HTTP 200: bad key"},
      // The OpenAI shape of the service's error, after the status was sent.
      {R"({"error":{"message":"x"}})", "API call error: x"},
      {R"({"choices":[{}]})", "invalid response data: missing field `message` at *"},
      {R"({"choices":[{"message":{"role":"assistant"}}],"citations":["a",1]})", "invalid response data: invalid type: *"},
      {"{", "JSON parse error: *"},
  };
  for (const auto& c : cases) {
    const auto error = test::error_of([&] { read(c.body); });
    EXPECT_TRUE(test::matches(c.display, error.display())) << c.body << ": " << error.display();
  }
  const auto api = *test::error_of([] { read(R"({"error":"bad key","code":"unauthorized"})"); }).api();
  EXPECT_EQ(api.provider_code, "unauthorized");
  EXPECT_EQ(api.status_code, 200);
  EXPECT_FALSE(api.is_retryable);
  EXPECT_EQ(api.response_body, R"({"error":"bad key","code":"unauthorized"})");
  // A numeric `code` is not converted, so the provider code stays unset.
  EXPECT_FALSE(test::error_of([] { read(R"({"error":"e","code":401})"); }).api()->provider_code);
}

TEST(XaiChatModel, RequestsAndRetries) {
  // Each request gets a 500, so the number of requests received shows how many attempts were made.
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(500, {{"Content-Type", "application/json"}}, R"({"error":{"message":"down","type":"server_error"}})");
  });
  // The base URL is given with a trailing slash to show that it is trimmed: the target below has
  // no double slash, and `describe` reports `/v1`.
  auto config = providers::openai::openai_compat_config_with_base_url(xai_config_new("xai-key"), server.url("/v1/"));
  config.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 1, 1};
  const auto model = xai_chat_model(config, "grok-4");
  auto options = test::user_says("hi");
  options.max_retries = 0;  // the call's count replaces the configuration's
  // The call's own `Authorization` has to replace the one made from the key; the header count of 1
  // below rules out both being sent.
  options.headers = core::StringMap<std::string>{{"Authorization", "Bearer call"}, {"x-extra", "1"}};
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(options)); });
  EXPECT_EQ(error.api()->message, "down");
  EXPECT_EQ(error.api()->provider_code, "server_error");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer call");
  EXPECT_EQ(requests[0].header_count("authorization"), 1u);
  EXPECT_EQ(requests[0].header("x-extra"), "1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(core::parse_json_value(requests[0].body)["model"], "grok-4");
  options.max_retries.reset();  // without one, the configuration's count holds
  test::error_of([&] { transport::block_on(model->do_generate(options)); });
  // One request from the first call plus two from this one, the attempt and a single retry, make
  // 3.
  EXPECT_EQ(server.request_count(), 3u);

  ASSERT_EQ(config.provider, "openai");  // the model's own id wins over the configuration's
  EXPECT_EQ(model->provider(), "xai.chat");
  const auto record = model->describe();
  EXPECT_EQ(record.provider, "xai.chat");
  EXPECT_EQ(record.model_id, "grok-4");
  EXPECT_EQ(record.base_url, server.url("/v1"));
  EXPECT_EQ(record.api_key_source, "explicit");
  // The record may name where the key came from but must not contain the key.
  EXPECT_EQ(record.provider_options.value_or(Json()).dump().find("xai-key"), std::string::npos);
  EXPECT_EQ(xai_config_new("k").base_url, "https://api.x.ai/v1");
}
