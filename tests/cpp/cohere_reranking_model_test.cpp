/*
 * Tests the Cohere reranking model: how call options become a request body with warnings, how the
 * response record is read, and a full call against a local HTTP server. The request builder and
 * the reader are called directly, so their rules can be checked without a connection. The server
 * test then shows that the ranking keeps the order of the answer and that a body that is no JSON
 * gives its own kind of error.
 */
#include "providers/cohere/reranking_model.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::cohere;
using core::Json;
using core::parse_json_value;
using core::to_json_text;

namespace {

// Fills in the fixed query "q" and leaves top_n unset. Provider options are parsed from JSON text
// and stored under "cohere"; a null pointer leaves them out.
core::RerankingCallOptions ranking(core::RerankingDocuments documents, const char* provider_options = nullptr) {
  core::RerankingCallOptions options;
  options.query = "q";
  options.documents = std::move(documents);
  if (provider_options) options.provider_options = core::StringMap<Json>{{"cohere", parse_json_value(provider_options)}};
  return options;
}

core::RerankingDocuments text_documents(std::vector<std::string> texts) { return {core::RerankingDocuments::Text{std::move(texts)}}; }

}  // namespace

TEST(CohereReranking, Body) {
  auto options = ranking(text_documents({"a", "b"}), R"({"maxTokensPerDoc":512,"priority":1})");
  // An unset top_n is written as null rather than omitted, while the two provider options appear
  // only when they were given.
  auto built = cohere_reranking_request("rerank-v3.5", options);
  EXPECT_EQ(to_json_text(built.body),
            R"({"model":"rerank-v3.5","query":"q","documents":["a","b"],"top_n":null,"max_tokens_per_doc":512,"priority":1})");
  EXPECT_TRUE(built.warnings.empty());

  // Stays set for the rest of this test, so the later bodies contain 3 instead of null.
  options.top_n = 3;
  // What is not sent is named in a warning.
  const std::pair<const char*, const char*> ignored[] = {
      {R"({"maxTokensPerDoc":512.5})", "provider_options.cohere.maxTokensPerDoc"},
      {R"({"priority":"1"})", "provider_options.cohere.priority"},
      {R"({"max_tokens_per_doc":512})", "provider_options.cohere.max_tokens_per_doc"},
      {R"({"priority":-1})", "provider_options.cohere.priority"},
  };
  // Each option is wrong in one way: a fraction, a string, the service's own spelling instead of
  // the camel-case one, or a negative number. It must vanish from the body and be named in exactly
  // one warning.
  for (const auto& [option, feature] : ignored) {
    options.provider_options = core::StringMap<Json>{{"cohere", parse_json_value(option)}};
    const auto request = cohere_reranking_request("m", options);
    EXPECT_EQ(to_json_text(request.body), R"({"model":"m","query":"q","documents":["a","b"],"top_n":3})") << option;
    ASSERT_EQ(request.warnings.size(), 1u) << option;
    EXPECT_EQ(std::get<core::Warning::Unsupported>(request.warnings[0].value).feature, feature);
  }
  options.provider_options = core::StringMap<Json>{{"Cohere", parse_json_value(R"({"priority":1})")}};
  // The provider key is case-sensitive. Under "Cohere" the priority is not found, so the body has
  // just model, query, documents and top_n.
  EXPECT_EQ(cohere_reranking_request("m", options).body.size(), 4u);
}

TEST(CohereReranking, ObjectDocumentsBecomeTheirJsonText) {
  auto built = cohere_reranking_request(
      "m", ranking({core::RerankingDocuments::Object{{parse_json_value(R"({"a":1})"), Json("x"), Json(2)}}}));
  // Each document becomes the JSON text of its value, so the string x keeps its quotes and the
  // number 2 becomes "2".
  EXPECT_EQ(to_json_text(built.body["documents"]), R"(["{\"a\":1}","\"x\"","2"])");
  // One warning covers the whole list of three documents.
  ASSERT_EQ(built.warnings.size(), 1u);
  const auto& warning = std::get<core::Warning::Compatibility>(built.warnings[0].value);
  EXPECT_EQ(warning.feature, "object documents");
  EXPECT_EQ(warning.details, "Object documents are converted to strings.");
  // The warning comes with an empty list too.
  EXPECT_EQ(cohere_reranking_request("m", ranking({core::RerankingDocuments::Object{}})).warnings.size(), 1u);
}

TEST(CohereReranking, ResponseRecord) {
  // A result may be an array, index first and score second, or an object. A whole number such as 1
  // is accepted as a score, and the id may be missing.
  const auto response = read_cohere_reranking_response(parse_json_value(R"({"results":[[1,0.5],{"index":0,"relevance_score":1}]})"));
  EXPECT_EQ(response.id, std::nullopt);
  ASSERT_EQ(response.results.size(), 2u);
  EXPECT_EQ(response.results[0].index, 1u);
  // An index must fit 32 unsigned bits, so -1 and 4294967296 are both invalid values. A result in
  // array form with three elements is refused for its length, and a missing results list is an
  // error, not an empty ranking.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"results":[{"index":0}]})", "missing field `relevance_score`"},
      {R"({"id":"x"})", "missing field `results`"},
      {R"({"results":[{"index":-1,"relevance_score":1}]})", "invalid value"},
      {R"({"results":[{"index":4294967296,"relevance_score":1}]})", "invalid value"},
      {R"({"results":[{"index":0,"relevance_score":"1"}]})", "invalid type"},
      {R"({"id":3,"results":[]})", "invalid type"},
      {R"({"results":[[0,1,2]]})", "invalid length"},
  };
  for (const auto& c : cases) {
    const auto e = test::error_of([&] { read_cohere_reranking_response(parse_json_value(c.body)); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidResponseData) << c.body;
    // Looks for the reason anywhere in the message, since other text may stand around it.
    EXPECT_NE(e.display().find(c.error), std::string::npos) << e.display();
  }
}

TEST(CohereReranking, RanksAgainstTheService) {
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    // The query travels in the request body, so a call with the query "broken" selects this
    // answer. Its status is 200, which leaves the parsing as the step that fails.
    if (r.body.find("broken") != std::string::npos) return c.respond(200, {}, "not json");
    c.respond(200, {{"Content-Type", "application/json"}},
              R"({"id":"r1","results":[{"index":2,"relevance_score":0.9},{"index":0,"relevance_score":0.5},{"index":1,"relevance_score":0.1}],"meta":{"api_version":{"version":"2"}}})");
  });
  auto model = new_cohere_reranking_model(
      cohere_model_new(cohere_settings_with_base_url(cohere_settings_new("k"), server.url("/v2//")), "rerank-v3.5"));
  EXPECT_EQ(model->provider(), "cohere");
  EXPECT_EQ(model->model_id(), "rerank-v3.5");
  auto options = ranking(text_documents({"a", "b", "c"}));
  options.headers = core::StringMap<std::string>{{"X-Extra", "1"}};
  // The answer lists documents 2, 0 and 1; each index points into the list of documents that was
  // sent.
  const auto result = transport::block_on(model->do_rerank(options));
  // The service's order, unsorted.
  ASSERT_EQ(result.ranking.size(), 3u);
  EXPECT_EQ(result.ranking[0].index, 2u);
  EXPECT_EQ(result.ranking[1].index, 0u);
  EXPECT_EQ(result.ranking[2].index, 1u);
  EXPECT_DOUBLE_EQ(result.ranking[0].relevance_score, 0.9);
  EXPECT_EQ(result.response->id, "r1");
  // The response body is kept whole, including members such as meta that the ranking does not use.
  EXPECT_EQ(result.response->body->at("meta").at("api_version").at("version"), "2");
  // The list of warnings is present even when there is nothing to warn about.
  EXPECT_TRUE(result.warnings->empty());
  const auto request = server.requests().at(0);
  // The base URL ended in two slashes and one of them is taken off before "/rerank" is added, so
  // the inner one remains.
  EXPECT_EQ(request.target, "/v2//rerank");
  EXPECT_EQ(request.header("X-Extra"), "1");

  options.query = "broken";
  // Text that does not parse gives JsonParse, while JSON of the wrong shape gives
  // InvalidResponseData as in the record test.
  EXPECT_EQ(test::error_of([&] { transport::block_on(model->do_rerank(options)); }).kind(), core::CoreErrorKind::JsonParse);
}
