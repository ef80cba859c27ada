/*
 * Checks the Mistral chat model outside streaming. Most tests hand answer text straight to
 * mistral_chat_result_from_body and look at the content, finish reason, usage or error it yields.
 * The last test sends a real call through a local HTTP server, to see the address, headers and
 * error that the model produces, and then reads the model's own description.
 */
#include "providers/mistral/model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/chat_support.hpp"
#include "support/generated_ids.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::mistral;
using core::Json;

namespace {

// Turns an answer into one line of text per content part. Call ids made up during reading differ
// from run to run, so they are replaced by names such as <id1> that a table can hold.
std::vector<std::string> content_of(const std::string& body) {
  return test::with_ids_named(test::content_lines(mistral_chat_result_from_body(body, {}, Json::object(), {})),
                              test::kMistralCallId);
}

// The empty usage has to be there: an answer without a usage member is refused as invalid data.
std::string with_message(const std::string& message) {
  return R"({"choices":[{"message":)" + message + R"(}],"usage":{}})";
}

}  // namespace

// Reasoning comes before text whatever the order of the chunks, and the chunks of a kind are
// joined, so "c" and "d" give "Text cd". Empty text gives no part. Arguments that are not valid
// JSON, such as {} x, are kept as a string; missing ones become an empty string. With two choices
// the first alone is read.
TEST(MistralChatModel, ReadsAnswers) {
  const std::string thinking = R"({"type":"thinking","thinking":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})";
  const std::string texts = R"({"type":"text","text":"c"},{"type":"text","text":"d"})";
  const struct {
    std::string body;
    std::vector<std::string> content;
  } cases[] = {
      {with_message(R"({"role":"assistant","content":""})"), {}},
      {with_message(R"({"role":"assistant","content":"hi"})"), {"Text hi"}},
      {with_message(R"({"role":"assistant","content":[)" + thinking + "," + texts + "]}"), {"Reasoning ab", "Text cd"}},
      {with_message(R"({"role":"assistant","content":[)" + texts + "," + thinking + "]}"), {"Reasoning ab", "Text cd"}},
      {with_message(R"({"role":"assistant","tool_calls":[{"id":"t1","function":{"name":"f","arguments":"{\"a\":1}"}},
          {"id":"t2","function":{"name":"g","arguments":"{} x"}},{"function":{"name":"h"}}]})"),
       {R"(ToolCall t1 f {"a":1})", R"(ToolCall t2 g "{} x")", R"(ToolCall <id1> h "")"}},
      {R"({"choices":[{"message":{"role":"a","content":"one"}},{"message":{"role":"a","content":"two"}}],"usage":{}})",
       {"Text one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(content_of(c.body), c.content) << c.body;

  // The created value of 0 must count as a time and give the start of 1970, not as a missing one.
  const auto r = mistral_chat_result_from_body(
      R"({"id":"x","model":"m","created":0,"choices":[{"message":{"role":"a"},"finish_reason":"model_length"}],
          "usage":{"prompt_tokens":4,"completion_tokens":2}})",
      {}, Json::object(), {});
  EXPECT_EQ(r.response.id, "x");
  EXPECT_EQ(r.response.model_id, "m");
  EXPECT_EQ(r.response.timestamp, "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(r.finish_reason.unified, core::UnifiedFinishReason::Length);
  EXPECT_EQ(r.usage.output_tokens.total, 2u);
  EXPECT_TRUE(r.warnings.empty());

  // Without a finish reason the result is Other and raw stays unset. A stream that ends without
  // one reports stop instead.
  const auto no_reason = mistral_chat_result_from_body(with_message(R"({"role":"a"})"), {}, Json::object(), {});
  EXPECT_EQ(no_reason.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_FALSE(no_reason.finish_reason.raw);

  EXPECT_EQ(test::error_of([] { mistral_chat_result_from_body(R"({"choices":[],"usage":{}})", {}, Json(), {}); }).display(),
            "invalid response data: no choices in response");
  // A missing usage is well-formed JSON of the wrong shape, so its error kind differs from that of
  // the cut-off text below.
  EXPECT_EQ(test::error_of([] { mistral_chat_result_from_body(R"({"choices":[]})", {}, Json(), {}); }).kind(),
            core::CoreErrorKind::InvalidResponseData);
  EXPECT_EQ(test::error_of([] { mistral_chat_result_from_body("{", {}, Json(), {}); }).kind(), core::CoreErrorKind::JsonParse);
}

TEST(MistralChatModel, KeepsReasoningSignatures) {
  // The signatures of every thinking chunk, joined; one without text still
  // gives a reasoning part, so that the next turn sends it back.
  const struct {
    // In the last row the first chunk has no thinking member at all. It is read like an empty
    // list, and the two signatures join in order to "s1s2".
    const char* content;
    const char* text;
    const char* signature;
  } cases[] = {
      {R"([{"type":"thinking","thinking":[{"type":"text","text":"r"}],"signature":"s1"},{"type":"text","text":"t"}])",
       "r", "s1"},
      {R"([{"type":"thinking","thinking":[],"signature":"s1"},{"type":"text","text":"t"}])", "", "s1"},
      {R"([{"type":"thinking","signature":"s1"},{"type":"thinking","thinking":[],"signature":"s2"}])", "", "s1s2"},
  };
  for (const auto& c : cases) {
    const auto r = mistral_chat_result_from_body(
        with_message(std::string(R"({"role":"assistant","content":)") + c.content + "}"), {}, Json::object(), {});
    // Stops the test here, because front() on an empty list is undefined.
    ASSERT_FALSE(r.content.empty()) << c.content;
    const auto* reasoning = std::get_if<core::OutputContent::Reasoning>(&r.content.front().value);
    // Also proves that reasoning is the first part, ahead of the text.
    ASSERT_NE(reasoning, nullptr) << c.content;
    EXPECT_EQ(reasoning->text, c.text) << c.content;
    EXPECT_EQ(reasoning->provider_metadata, (Json{{"mistral", {{"signature", c.signature}}}})) << c.content;
  }
}

TEST(MistralChatModel, RequestsAndRetries) {
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(503, {{"Content-Type", "application/json"}}, R"({"object":"error","message":"busy","type":"service_unavailable"})");
  });
  // The trailing slash must go, or the request target checked below would hold a double slash.
  auto settings = mistral_settings_with_base_url(mistral_settings_new("mistral-key"), server.url("/v1/"));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 2, 1};
  const auto model = new_mistral_model(settings, "mistral-large");
  auto options = test::user_says("hi");
  // With no retries allowed, the 503 has to come out after a single request, which the count below
  // confirms.
  options.max_retries = 0;
  // A header of the call replaces the one made from the key: the server must see "Bearer call",
  // while mistral_request_headers without it gives "Bearer mistral-key".
  options.headers = core::StringMap<std::string>{{"Authorization", "Bearer call"}};
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(options)); });
  EXPECT_EQ(error.api()->message, "busy");
  EXPECT_EQ(error.api()->provider_code, "service_unavailable");
  EXPECT_EQ(error.api()->status_code, 503);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer call");
  EXPECT_EQ(core::parse_json_value(requests[0].body)["messages"][0]["content"][0]["text"], "hi");
  // The std::string on the right makes this a comparison of text; two char pointers would be
  // compared by address.
  EXPECT_EQ(mistral_request_headers(settings, test::user_says("x")).find("Authorization")->c_str(),
            std::string("Bearer mistral-key"));

  const auto record = model->describe();
  EXPECT_EQ(record.provider, "mistral");
  EXPECT_EQ(record.model_id, "mistral-large");
  EXPECT_EQ(record.base_url, server.url("/v1"));
  // The source is "explicit" here, where the key was passed to mistral_settings_new directly.
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_FALSE(record.profile || record.provider_options);
}
