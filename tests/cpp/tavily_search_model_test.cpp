#include "providers/tavily/search_model.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::tavily;
using core::to_json_text;

TEST(TavilySearch, Body) {
  auto options = core::parse_search_call_options(R"({"query":"q","time_range":"day","provider_options":{"tavily":{"x":1}}})");
  EXPECT_EQ(to_json_text(tavily_search_body(options)), R"({"query":"q","include_answer":false})");
  options = core::parse_search_call_options(
      R"({"query":"q","max_results":5,"include_domains":[],"exclude_domains":["a.com"],"include_raw_content":false})");
  EXPECT_EQ(to_json_text(tavily_search_body(options)),
            R"({"query":"q","include_answer":false,"max_results":5,"include_domains":[],"exclude_domains":["a.com"],"include_raw_content":false})");
}

TEST(TavilySearch, ResponseRecord) {
  auto response = read_tavily_response(R"({"answer":null,"results":[{},["t","u"],{"title":"a","score":0.5,"extra":1}]})");
  EXPECT_EQ(response.answer, std::nullopt);
  ASSERT_EQ(response.results.size(), 3u);
  EXPECT_EQ(response.results[0].title, std::nullopt);
  EXPECT_EQ(response.results[1].url, "u");
  EXPECT_EQ(response.results[2].score, 0.5);
  EXPECT_TRUE(read_tavily_response("{}").results.empty());
  struct Case {
    const char* body;
    core::CoreErrorKind kind;
  } cases[] = {
      {R"({"results":null})", core::CoreErrorKind::InvalidResponseData},
      {R"({"results":[{"score":"1"}]})", core::CoreErrorKind::InvalidResponseData},
      {R"({"results":[1]})", core::CoreErrorKind::InvalidResponseData},
      {R"({"answer":"a","answer":"b"})", core::CoreErrorKind::InvalidResponseData},
      {R"({} x)", core::CoreErrorKind::JsonParse},
  };
  for (const auto& c : cases) {
    const auto e = test::error_of([&] { read_tavily_response(c.body); });
    EXPECT_EQ(e.kind(), c.kind) << c.body;
    EXPECT_NE(e.display().find("line 1 column"), std::string::npos) << e.display();
  }
}

TEST(TavilySearch, SearchesAgainstTheService) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.body.find("bad") != std::string::npos)
      return c.respond(401, {{"Content-Type", "application/json"}}, R"({"detail":{"error":"Unauthorized: missing or invalid API key."}})");
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"query":"q","answer":"yes","results":[{"title":"B","url":"https://b","content":"c","score":0.2,"raw_content":null},{"title":"A","score":0.9}]})");
  });
  const auto model = new_tavily_search_model(tavily_settings_with_base_url(tavily_settings_new("tv"), server.url("/")));
  EXPECT_EQ(model->provider(), "tavily");
  EXPECT_EQ(model->model_id(), "tavily-search");
  auto options = core::parse_search_call_options(R"({"query":"q","include_raw_content":true,"headers":{"Authorization":"Bearer mine"}})");
  const auto result = transport::block_on(model->do_search(options));
  ASSERT_EQ(result.results.size(), 2u);
  EXPECT_EQ(result.results[0].title, "B");  // the service's order
  EXPECT_EQ(result.results[1].score, 0.9);
  EXPECT_EQ(result.answer, "yes");
  EXPECT_EQ(result.response->body->at("query"), "q");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/search");
  EXPECT_EQ(request.body, R"({"query":"q","include_answer":false,"include_raw_content":true})");
  // The call's own credential replaces the key's.
  EXPECT_EQ(request.header_count("Authorization"), 1u);
  EXPECT_EQ(request.header("Authorization"), "Bearer mine");

  options.query = "bad";
  const auto e = test::error_of([&] { transport::block_on(model->do_search(options)); });
  EXPECT_EQ(e.api()->message, "Unauthorized: missing or invalid API key.");
  EXPECT_EQ(e.api()->provider_code, std::nullopt);
}
