/*
 * Runs the Cohere chat model against a local HTTP server that gives a canned answer, then checks
 * the request that arrived and the result read from the answer. A model is built from settings
 * pointing at the server, its call is run to the end with block_on, and the server's record of
 * requests is read afterwards. Smaller tests call the citation, tool argument and header helpers
 * directly. Failures are checked by error kind and by part of the displayed text.
 */
#include "providers/cohere/chat_model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::cohere;
using core::Json;
using core::OutputContent;
using core::parse_json_value;

namespace {

// Status and body are captured by value because the server runs the handler after this function
// has returned. The same answer goes to every request, so a test that needs another answer starts
// another server.
test::Handler cohere_answer(int status, std::string body) {
  return [status, body](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(status, {{"Content-Type", "application/json"}, {"X-Request-Id", "r-1"}}, body);
  };
}

std::shared_ptr<core::LanguageModelV4> cohere_model_at(const test::HttpTestServer& server, const char* key = "co-key") {
  // The base URL ends in a slash on purpose: requests must still go to "/v2/chat", with no doubled
  // slash.
  auto settings = cohere_settings_with_base_url(cohere_settings_new(key), server.url("/v2/"));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 0, 2};
  return cohere_chat_model(cohere_model_new(settings, "command-a"));
}

// Flattens a content item to one line so that a whole answer can be compared as a list of strings,
// order included. A missing title prints as "-" and missing metadata as null; kinds not handled
// here print "other" and so fail the comparison.
std::string describe(const OutputContent& c) {
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        // The chain must be if constexpr: the lambda is compiled once for each kind of content,
        // and members such as tool_name do not exist on all of them.
        if constexpr (std::is_same_v<T, OutputContent::Text>) return "Text " + p.text;
        else if constexpr (std::is_same_v<T, OutputContent::Reasoning>) return "Reasoning " + p.text;
        else if constexpr (std::is_same_v<T, OutputContent::Source>)
          return "Source " + p.id + " " + p.source_type + " " + p.title.value_or("-") + " " +
                 core::to_json_text(p.provider_metadata.value_or(Json()));
        else if constexpr (std::is_same_v<T, OutputContent::ToolCall>)
          return "ToolCall " + p.tool_call_id + " " + p.tool_name + " " + core::to_json_text(p.input);
        else return "other";
      },
      c.value);
}

// The answer mixes usable and useless items: an empty text, an empty thinking block, a citation
// without a title or type, and one that is a bare string. The billed counts 3 and 4 differ from
// the token counts 10 and 20, so the test can tell which pair is read.
constexpr const char* kCohereAnswer = R"({"generation_id":"g-1","finish_reason":"TOOL_CALL",
  "message":{"role":"assistant","tool_plan":"plan","content":[{"type":"text","text":""},{"type":"thinking","thinking":"x"},
    {"type":"text","text":"y"},{"type":"thinking","thinking":""}],
    "tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}}],
    "citations":[{"start":0,"end":5,"text":"Hello","sources":[{"type":"document","id":"d","document":{"title":"T"}}],"type":"TEXT_CONTENT"},
      {"text":"t","sources":[{"document":{}}],"type":""},"odd"]},
  "usage":{"billed_units":{"input_tokens":3,"output_tokens":4},"tokens":{"input_tokens":10,"output_tokens":20}}})";

}  // namespace

TEST(CohereChatModel, GenerateSendsTheRequestAndReadsTheAnswer) {
  test::HttpTestServer server(cohere_answer(200, kCohereAnswer));
  auto options = test::user_says("hi");
  options.headers = core::StringMap<std::string>{{"x-trace", "1"}};
  // The only tool is one Cohere cannot take, so the body below has no "tools" and the result
  // carries one warning.
  options.tools = std::vector<core::Tool>{core::Tool{core::ProviderTool{"a.web", "web", Json::object()}}};
  const auto result = transport::block_on(cohere_model_at(server)->do_generate(options));

  // at(0) throws if no request arrived, which fails the test here rather than in the comparisons
  // below.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v2/chat");
  EXPECT_EQ(request.header("Authorization"), "Bearer co-key");
  EXPECT_EQ(request.header("x-trace"), "1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"model":"command-a","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(*result.request_body.text(), request.body);

  std::vector<std::string> content;
  for (const auto& c : result.content) content.push_back(describe(c));
  // Message content comes first in its own order without the empty items, then citations, then
  // tool calls; the tool plan is not reported. Citations are numbered from 0 by position, and even
  // the string "odd" takes a number, with empty metadata. A missing title reads "Document", and an
  // empty citation type leaves out citationType.
  EXPECT_EQ(content, (std::vector<std::string>{
                         "Reasoning x", "Text y",
                         R"(Source citation-0 document T {"cohere":{"start":0,"end":5,"text":"Hello","sources":[{"type":"document","id":"d","document":{"title":"T"}}],"citationType":"TEXT_CONTENT"}})",
                         R"(Source citation-1 document Document {"cohere":{"text":"t","sources":[{"document":{}}]}})",
                         R"(Source citation-2 document Document {"cohere":{}})",
                         R"(ToolCall c1 f {"a":1})",
                     }));
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::ToolCalls);
  EXPECT_EQ(result.finish_reason.raw, "TOOL_CALL");
  EXPECT_EQ(result.usage.input_tokens.total, 10u);
  EXPECT_EQ(result.usage.output_tokens.total, 20u);
  // The raw usage holds just the "tokens" object, without the billed units.
  EXPECT_EQ(core::to_json_text(*result.usage.raw), R"({"input_tokens":10,"output_tokens":20})");
  EXPECT_EQ(result.response.id, "g-1");
  EXPECT_FALSE(result.response.timestamp || result.response.model_id || result.provider_metadata);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(std::get<core::Warning::Unsupported>(result.warnings[0].value).feature, "provider-defined tool a.web");
  EXPECT_EQ(*result.response_headers->find("x-request-id"), "r-1");
}

TEST(CohereChatModel, CitationSources) {
  // A null start is copied as null because the key is present, while a type that is no string is
  // dropped. The index passed in, 7, ends up in the id.
  const auto source = cohere_citation_source(parse_json_value(R"({"start":null,"sources":[],"type":5})"), 7);
  EXPECT_EQ(source.id, "citation-7");
  EXPECT_EQ(source.title, "Document");
  EXPECT_FALSE(source.url);
  EXPECT_EQ(core::to_json_text(*source.provider_metadata), R"({"cohere":{"start":null,"sources":[]}})");
  // An empty title is still a title; only a missing one falls back to "Document".
  EXPECT_EQ(cohere_citation_source(parse_json_value(R"({"sources":[{"document":{"title":""}}]})"), 0).title, "");
}

TEST(CohereChatModel, ToolCallArguments) {
  // Arguments that parse as null mean no arguments and become an empty object. Text that is not
  // one complete JSON value is kept whole as a string, so "{} x" is not cut down to {} and an
  // empty text stays "".
  EXPECT_EQ(cohere_tool_call_input(" null \n"), Json::object());
  EXPECT_EQ(cohere_tool_call_input(R"({"a":[1]})"), parse_json_value(R"({"a":[1]})"));
  EXPECT_EQ(cohere_tool_call_input("not json"), Json("not json"));
  EXPECT_EQ(cohere_tool_call_input("{} x"), Json("{} x"));
  EXPECT_EQ(cohere_tool_call_input(""), Json(""));
  EXPECT_EQ(cohere_tool_call_input("[1]"), parse_json_value("[1]"));
}

TEST(CohereChatModel, AnswersWithoutOptionalParts) {
  test::HttpTestServer server(cohere_answer(200, R"({"finish_reason":"COMPLETE","message":{"role":"assistant"},
      "usage":{"tokens":{"input_tokens":1,"output_tokens":2}}})"));
  const auto result = transport::block_on(cohere_model_at(server)->do_generate(test::user_says("hi")));
  EXPECT_TRUE(result.content.empty());
  EXPECT_FALSE(result.response.id);
  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Stop);

  // Without usage, or with counts left out, the counts are absent.
  for (const char* usage : {"", R"(,"usage":{"billed_units":{"input_tokens":1}})",
                            R"(,"usage":{"tokens":{"output_tokens":2}})"}) {
    test::HttpTestServer bare(
        cohere_answer(200, std::string(R"({"finish_reason":"COMPLETE","message":{"role":"assistant"})") + usage + "}"));
    const auto read = transport::block_on(cohere_model_at(bare)->do_generate(test::user_says("hi")));
    // The last case gives an output count only, and the missing input count must read as absent,
    // not as zero.
    EXPECT_FALSE(read.usage.input_tokens.total) << usage;
  }
}

TEST(CohereChatModel, ResponseIdUnderTheV2Name) {
  test::HttpTestServer server(cohere_answer(200, R"({"id":"v2","finish_reason":"COMPLETE","message":{"role":"assistant"},
      "usage":{"tokens":{"input_tokens":1,"output_tokens":2}}})"));
  EXPECT_EQ(transport::block_on(cohere_model_at(server)->do_generate(test::user_says("hi"))).response.id, "v2");
  // With both names, "id" wins.
  test::HttpTestServer both(cohere_answer(200, R"({"generation_id":"old","id":"v2","finish_reason":"COMPLETE",
      "message":{"role":"assistant"}})"));
  EXPECT_EQ(transport::block_on(cohere_model_at(both)->do_generate(test::user_says("hi"))).response.id, "v2");
}

TEST(CohereChatModel, Failures) {
  struct Case {
    int status;
    const char* body;
    core::CoreErrorKind kind;
    const char* message;  // a part of the display text
  };
  // The first three rows arrive with status 200, so the failure comes from reading the body: text
  // cut short is JsonParse, while valid JSON of the wrong shape is InvalidResponseData. With
  // status 400 the service's own message must reach the display text.
  const Case cases[] = {
      {200, "{", core::CoreErrorKind::JsonParse, "EOF while parsing"},
      {200, R"({"finish_reason":"COMPLETE"})", core::CoreErrorKind::InvalidResponseData, "missing field `message`"},
      {200, R"({"finish_reason":"COMPLETE","message":{"role":"a","content":[{"type":"x"}]},"usage":{"tokens":[1,2]}})",
       core::CoreErrorKind::InvalidResponseData, "unknown value `x`, expected `text` or `thinking`"},
      {400, R"({"message":"invalid request: model 'x' not found"})", core::CoreErrorKind::ApiCall,
       "invalid request: model 'x' not found"},
  };
  for (const auto& c : cases) {
    test::HttpTestServer server(cohere_answer(c.status, c.body));
    // This key differs from the default one so that the search below can look for it in the error
    // text, where it must not appear.
    const auto error = test::error_of([&] { transport::block_on(cohere_model_at(server, "co-secret")->do_generate(test::user_says("hi"))); });
    EXPECT_EQ(error.kind(), c.kind) << c.body;
    EXPECT_NE(error.display().find(c.message), std::string::npos) << error.display();
    EXPECT_EQ(error.display().find("co-secret"), std::string::npos);
  }
}

TEST(CohereChatModel, HeadersAndDescribe) {
  auto settings = cohere_settings_new("co-key");
  auto options = test::user_says("hi");
  // Both spellings name the same header and also clash with the one made from the key. The
  // caller's lowercase entry has to replace the other two.
  options.headers = core::StringMap<std::string>{{"Authorization", "Bearer other"}, {"authorization", "x"}};
  const auto headers = cohere_request_headers(cohere_model_new(settings, "m"), options);
  EXPECT_EQ(headers.find("Authorization"), nullptr);  // one header of a name, whatever its case
  EXPECT_EQ(*headers.find("authorization"), "x");

  const auto model = cohere_chat_model(cohere_model_new(cohere_settings_with_base_url(settings, "http://h/v2/"), "m"));
  EXPECT_EQ(model->provider(), "cohere");
  EXPECT_EQ(model->model_id(), "m");
  const auto record = model->describe();
  EXPECT_EQ(record.provider, "cohere");
  // The trailing slash given in the settings is gone from the record.
  EXPECT_EQ(record.base_url, "http://h/v2");
  // A key handed straight to the settings is reported as "explicit"; the record tells where the
  // key came from.
  EXPECT_EQ(record.api_key_source, "explicit");
  EXPECT_FALSE(record.profile || record.provider_options);
  EXPECT_EQ(cohere_chat_model(cohere_model_new(settings, "m"))->describe().base_url, "https://api.cohere.com/v2");

  // Made straight from the settings, the model keeps the key source and the model id.
  settings.api_key_source = "env:CO_API_KEY";
  const auto direct = cohere_chat_model(settings, "command-a");
  EXPECT_EQ(direct->model_id(), "command-a");
  EXPECT_EQ(direct->describe().api_key_source, "env:CO_API_KEY");
}
