/*
 * Drives the Bedrock chat model against a local HTTP server and checks both directions: the
 * target, headers, signature and body that were sent, and the content, finish reason, usage or
 * error that came back. bedrock_answer builds a handler that gives the same reply to each request,
 * model_at points a model at that server, and block_on runs the call to its end so that
 * server.requests() can be read afterwards. The streaming test writes its own handler because it
 * has to hold back part of the body. The last test maps an answer body directly, without a server.
 */
#include "providers/bedrock/model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/chat_support.hpp"
#include "support/event_stream_frames.hpp"
#include "support/http_test_server.hpp"
#include "support/recorder_spy.hpp"
#include "support/sigv4_check.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::bedrock;
using core::Json;
using test::event;

namespace {

// Must stay equal to the credentials in model_at: the signature checks get this copy, while the
// requests are signed with the other one. No session token is set, which is why no
// x-amz-security-token header is expected.
const providers::common::AwsCredentials kCredentials{"AKIDEXAMPLE", "wJalr-secret-key", "us-west-2", std::nullopt};
// The colon matters: it has to appear as %3A in the request target, while results and describe()
// give the id back unencoded.
constexpr const char* kModel = "anthropic.claude-3-5-sonnet-20240620-v1:0";

// A recorded answer's shape, with the members real answers carry.
constexpr const char* kBedrockAnswer = R"({"metrics":{"latencyMs":812},"output":{"message":{"role":"assistant","content":[
  {"reasoningContent":{"reasoningText":{"text":"thinking","signature":"sig"}}},
  {"reasoningContent":{"redactedContent":"ZW5jcnlwdGVk"}},
  {"text":"","toolUse":{"toolUseId":"tooluse_1","name":"weather"}},
  {"text":"Hello"}]}},"stopReason":"end_turn",
  "usage":{"inputTokens":10,"outputTokens":4,"totalTokens":14,"cacheReadInputTokens":2}})";

// The path becomes the end of the base URL, so a test can try a trailing slash or a base path of
// its own.
std::shared_ptr<core::LanguageModelV4> model_at(const test::HttpTestServer& server, std::string model_id = kModel,
                                                std::string_view path = "") {
  auto settings = bedrock_settings_with_base_url(bedrock_settings_new("AKIDEXAMPLE", "wJalr-secret-key", "us-west-2"),
                                                 server.url(path));
  // With this policy a call that keeps getting 429 reaches the server twice in all.
  // ErrorsAndRetries counts on that, so other values here may need another count there.
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 1, 2};
  return bedrock_chat_model(settings, std::move(model_id));
}

// The handler outlives this call, so it captures the status, body and headers by value.
test::Handler bedrock_answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return [=](const test::ReceivedRequest&, test::ServerConnection& c) {
    // Copied for each request: the captured list is const inside the lambda, and a shared list
    // would gain one more Content-Type with each reply.
    auto all = headers;
    all.emplace_back("Content-Type", "application/json");
    c.respond(status, all, body);
  };
}

}  // namespace

TEST(BedrockModel, GenerateSignsAndMapsTheAnswer) {
  test::HttpTestServer server(bedrock_answer(200, kBedrockAnswer, {{"x-amzn-RequestId", "req-7"}, {"Date", "Wed, 16 Dec 2026 10:00:00 GMT"}}));
  // The path "/" makes the base URL end in a slash. It has to be dropped, or the target would
  // begin with "//model".
  const auto model = model_at(server, kModel, "/");
  auto spy = std::make_shared<test::RecorderSpy>();
  auto options = test::user_says("hi");
  options.recording = test::spy_handle(spy);
  const auto result = transport::block_on(model->do_generate(options));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse");
  test::expect_valid_sigv4(request, kCredentials, "bedrock");
  // The two searches pin the credential scope (region, then service) and the signed headers, which
  // SigV4 lists in lower case and sorted order.
  const auto authorization = request.header("Authorization");
  EXPECT_NE(authorization.find("Credential=AKIDEXAMPLE/"), std::string::npos);
  EXPECT_NE(authorization.find("/us-west-2/bedrock/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "),
            std::string::npos)
      << authorization;
  EXPECT_EQ(request.header_count("x-amz-security-token"), 0u);
  // Only the messages are sent when the call sets no further options.
  EXPECT_EQ(request.body, R"({"messages":[{"role":"user","content":[{"text":"hi"}]}]})");

  std::string content;
  core::JsonWriter w(content);
  w.begin_array();
  for (const auto& item : result.content) write_json(w, item);
  w.end_array();
  // Four content blocks give five items: the third block carries both an empty text and a toolUse,
  // and each becomes an item of its own, text first. That toolUse has no input member, so the
  // call's input is null. Signature and redacted data appear under both provider keys.
  EXPECT_EQ(content,
            R"([{"Reasoning":{"text":"thinking","provider_metadata":{"amazonBedrock":{"signature":"sig"},"bedrock":{"signature":"sig"}}}},)"
            R"({"Reasoning":{"text":"","provider_metadata":{"amazonBedrock":{"redactedData":"ZW5jcnlwdGVk"},"bedrock":{"redactedData":"ZW5jcnlwdGVk"}}}},)"
            R"({"Text":{"text":""}},{"ToolCall":{"tool_call_id":"tooluse_1","tool_name":"weather","input":null}},{"Text":{"text":"Hello"}}])");
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Stop);
  EXPECT_EQ(result.finish_reason.raw, "end_turn");
  // Cache reads are added to the input: inputTokens 10 plus cacheReadInputTokens 2 gives 12,
  // although the answer's totalTokens of 14 leaves them out.
  EXPECT_EQ(result.usage.input_tokens.total, 12u);
  EXPECT_EQ(result.usage.output_tokens.total, 4u);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(result.provider_metadata);
  // The id and the timestamp come from the response headers x-amzn-RequestId and Date, not from
  // the body.
  EXPECT_EQ(result.response.id, "req-7");
  EXPECT_EQ(result.response.timestamp, "Wed, 16 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(result.response.model_id, kModel);
  EXPECT_EQ(*result.request_body.text(), request.body);

  // The secret never reaches the record, the recording or describe().
  std::string shown = core::to_json_text(*model->describe().provider_options);
  ASSERT_FALSE(spy->pushed.empty());
  // The recorded headers are appended to the describe() text so that one search covers both.
  // Finding "Signature=" would mean that the Authorization value was recorded as it was sent.
  for (const auto& [name, value] : spy->pushed.at(0).request.headers) shown += name + ":" + value + "\n";
  EXPECT_EQ(shown.find("wJalr-secret-key"), std::string::npos);
  EXPECT_EQ(shown.find("Signature="), std::string::npos) << shown;
}

TEST(BedrockModel, ArnAndCallHeadersAreSigned) {
  test::HttpTestServer server(bedrock_answer(200, R"({"output":{"message":{"role":"assistant","content":[]}}})"));
  // This id holds a slash as well as colons. The slash must become %2F, so that the whole id stays
  // one path segment between /model/ and /converse.
  const std::string arn = "arn:aws:bedrock:us-west-2:123456789012:inference-profile/us.anthropic.claude-3-5-sonnet-20240620-v1:0";
  const auto model = model_at(server, arn, "/base");
  auto options = test::user_says("hi");
  // SigV4 trims a header value and folds runs of spaces before signing, so this one counts as "a
  // b". The name is signed in lower case and sorts after x-amz-date.
  options.headers = core::StringMap<std::string>{{"X-Trace", "  a   b "}};
  const auto result = transport::block_on(model->do_generate(options));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target,
            "/base/model/arn%3Aaws%3Abedrock%3Aus-west-2%3A123456789012%3Ainference-profile%2Fus.anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse");
  test::expect_valid_sigv4(request, kCredentials, "bedrock");
  EXPECT_NE(request.header("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-trace,"),
            std::string::npos);
  // Without a stopReason the unified reason falls back to Other, and the raw reason stays unset
  // rather than empty. The same holds for the id when the reply has no request id header.
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_FALSE(result.finish_reason.raw);
  EXPECT_FALSE(result.response.id);
}

TEST(BedrockModel, ErrorsAndRetries) {
  // Each request gets the same 429, so retrying cannot succeed and the call ends with an error.
  test::HttpTestServer server(bedrock_answer(429, R"({"message":"Too many requests, please wait before trying again."})",
                                     {{"x-amzn-ErrorType", "ThrottlingException"}}));
  const auto model = model_at(server);
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(test::user_says("hi"))); });
  EXPECT_EQ(error.kind(), core::CoreErrorKind::ApiCall);
  EXPECT_EQ(error.display().find("wJalr-secret-key"), std::string::npos);
  // An ASSERT because at(1) below needs two requests. It has to come before do_stream, whose own
  // requests would raise the count.
  ASSERT_EQ(server.request_count(), 2u);
  // A retry re-sends the first attempt's signature.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), server.requests().at(1).header("Authorization"));
  // A refused stream fails in do_stream itself, so the caller gets an exception and not a stream
  // with an Error part.
  EXPECT_THROW(transport::block_on(model->do_stream(test::user_says("hi"))), core::CoreError);

  // Valid JSON with status 200, but output is a string where an object is needed: this counts as
  // bad response data, not as an API error.
  test::HttpTestServer bad(bedrock_answer(200, R"({"output":"none"})"));
  EXPECT_EQ(test::error_of([&] { transport::block_on(model_at(bad)->do_generate(test::user_says("hi"))); }).kind(),
            core::CoreErrorKind::InvalidResponseData);
}

TEST(BedrockModel, StreamDeliversPartsAsFramesArrive) {
  // Shared between the reading code and the server's handler, which run at the same time, hence
  // atomic. It is declared before the server because the handler keeps a reference to it and the
  // server is destroyed first.
  std::atomic<bool> release{false};
  test::HttpTestServer server([&](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.start_chunked(200, {{"Content-Type", "application/vnd.amazon.eventstream"}, {"x-amzn-RequestId", "req-s"}});
    // This chunk ends on a frame border, so both of its events are complete while the rest is held
    // back.
    c.chunk(event("messageStart", R"({"role":"assistant"})") +
            event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})"));
    // The rest waits until the first parts have been read (or 10 s).
    for (int i = 0; i < 1000 && !release; ++i) c.sleep_ms(10);
    c.chunk(event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"lo"}})") +
            event("contentBlockStop", R"({"contentBlockIndex":0})") + event("messageStop", R"({"stopReason":"end_turn"})"));
    // The usage comes after messageStop, so Finish cannot be given out at the stop: its in=3 out=2
    // are taken from this event.
    c.chunk(event("metadata", R"({"usage":{"inputTokens":3,"outputTokens":2,"totalTokens":5}})"));
    c.end_chunked();
  });
  const auto model = model_at(server);
  auto result = transport::block_on(model->do_stream(test::user_says("hi")));
  EXPECT_EQ(server.requests().at(0).target, "/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse-stream");
  test::expect_valid_sigv4(server.requests().at(0), kCredentials, "bedrock");

  auto stream = std::move(result.stream);
  std::vector<std::string> parts;
  // The coroutine uses the captures of a temporary lambda. That holds because block_on finishes
  // within this same statement; storing the awaitable and running it later would leave the
  // references dangling.
  transport::block_on([&]() -> boost::asio::awaitable<void> {
    while (auto item = co_await stream->next()) {
      parts.push_back(test::summarize(*item));
      if (parts.back() == R"(TextDelta 0 "Hel")") {
        EXPECT_FALSE(release.load());  // read before the server sent the rest
        // Lets the handler leave its wait loop and send the remaining chunks.
        release = true;
      }
    }
  }());
  // The dash after req-s stands for the missing timestamp, the one at the end of Finish for
  // missing provider metadata.
  EXPECT_EQ(parts, (std::vector<std::string>{"StreamStart warnings=0", "ResponseMetadata req-s - " + std::string(kModel),
                                             "TextStart 0", R"(TextDelta 0 "Hel")", R"(TextDelta 0 "lo")", "TextEnd 0",
                                             "Finish stop/end_turn in=3 out=2 -"}));
}

TEST(BedrockModel, DescribeAuthAndRegion) {
  const auto settings = bedrock_settings_new("AKID", "secret", "eu-central-1");
  // The default base URL is built from the region, until bedrock_settings_with_base_url replaces
  // it.
  EXPECT_EQ(settings.base_url, "https://bedrock-runtime.eu-central-1.amazonaws.com");
  const auto record = bedrock_chat_model(settings, kModel)->describe();
  EXPECT_EQ(record.provider, "amazon-bedrock");
  EXPECT_EQ(record.model_id, kModel);
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_EQ(core::to_json_text(*record.provider_options), R"({"auth_kind":"sigv4","max_retries":2})");

  // The bearer-key kind.
  test::HttpTestServer server(bedrock_answer(200, R"({})"));
  auto bearer = bedrock_settings_with_base_url(settings, server.url(""));
  // Putting the other alternative into auth is enough to change the kind: the request then carries
  // the key itself and no x-amz-date header, and describe() reports bearer_token.
  bearer.auth = BearerKey{"bedrock-api-key"};
  const auto model = bedrock_chat_model(bearer, "m");
  EXPECT_EQ(core::to_json_text(*model->describe().provider_options), R"({"auth_kind":"bearer_token","max_retries":2})");
  // An empty JSON object is accepted as an answer here; a thrown error would fail the test.
  transport::block_on(model->do_generate(test::user_says("hi")));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer bedrock-api-key");
  EXPECT_EQ(server.requests().at(0).header_count("x-amz-date"), 0u);

  // Model ids that would not stay one path segment.
  for (const char* id : {"", ".", ".."}) {
    // An empty id would give "/model//converse", and URL rules resolve "." and ".." away as path
    // steps, which percent-encoding does not prevent. "..." has no such meaning, so it is accepted
    // below. The refusal comes when the model is built, before any request.
    EXPECT_EQ(test::error_of([&] { bedrock_chat_model(settings, id); }).kind(), core::CoreErrorKind::InvalidArgument) << id;
  }
  EXPECT_NO_THROW(bedrock_chat_model(settings, "..."));

  for (const char* region : {"evil.example/x?", "", "US-EAST-1", "a.b", "eu west"}) {
    // The region becomes part of the host name. "evil.example/x?" would turn the host into
    // bedrock-runtime.evil.example and push the rest into path and query, so dots, slashes,
    // spaces, capitals and an empty region are refused. Both calls are inside the lambda, so the
    // test does not fix which of them throws.
    EXPECT_EQ(test::error_of([&] { bedrock_chat_model(bedrock_settings_new("AKID", "secret", region), "m"); }).kind(),
              core::CoreErrorKind::InvalidArgument)
        << region;
  }
}

TEST(BedrockModel, CitedAnswerKeepsTextAndSources) {
  const auto result = bedrock_generate_result("m", R"({"output":{"message":{"role":"assistant","content":[
    {"text":"Intro. "},
    {"citationsContent":{"content":[{"text":"Sales rose 5%."}],"citations":[
      {"title":"Report","sourceContent":[{"text":"rose 5%"}],"location":{"documentPage":{"documentIndex":0,"start":2,"end":3}}},
      {"location":{"web":{"url":"https://a.example/p","domain":"a.example"}},"source":"a.example"}]}}]}},
    "stopReason":"end_turn"})", {});
  std::vector<std::string> lines;
  for (const auto& item : result.content) {
    std::string text;
    core::JsonWriter w(text);
    write_json(w, item);
    lines.push_back(text);
  }
  // The cited text comes before its sources, whose ids count up from 0. A document citation has no
  // url, so it is null. The web citation has no title and gets "a.example", which is both its
  // domain and its source.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"Text":{"text":"Intro. "}})", R"({"Text":{"text":"Sales rose 5%."}})",
                       R"({"Source":{"id":"0","source_type":"document","url":null,"title":"Report"}})",
                       R"({"Source":{"id":"1","source_type":"url","url":"https://a.example/p","title":"a.example"}})"}));
}
