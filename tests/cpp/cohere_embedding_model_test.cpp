/*
 * Tests the Cohere embedding model at three levels: the request body it builds, the reading of the
 * returned vectors, and whole calls against a local HTTP server. In the last test the request
 * header X-Answer picks which canned answer comes back, so one server and one model serve all the
 * calls. The main rule checked is that a result has exactly one vector for each text, or the call
 * fails.
 */
#include "providers/cohere/embedding_model.hpp"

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

// Builds call options from texts and, if given, JSON text stored under the "cohere" key. With a
// null pointer the provider options stay unset, which is the plain call.
core::EmbeddingCallOptions texts(std::vector<std::string> values, const char* provider_options = nullptr) {
  core::EmbeddingCallOptions options;
  options.values = std::move(values);
  if (provider_options) {
    options.provider_options = core::StringMap<Json>{{"cohere", parse_json_value(provider_options)}};
  }
  return options;
}

}  // namespace

TEST(CohereEmbedding, Body) {
  // Without options the input type falls back to "search_query" and no optional member is written.
  EXPECT_EQ(to_json_text(cohere_embedding_body("embed-v4.0", texts({"a", "b"}))),
            R"({"model":"embed-v4.0","embedding_types":["float"],"texts":["a","b"],"input_type":"search_query"})");
  // Options are renamed on the way, such as outputDimension to output_dimension, and the unknown
  // "x" is dropped. An empty text list is still sent as []. The dimension must be written as an
  // integer: 512 is sent, but 512.0 in the next check is left out.
  EXPECT_EQ(to_json_text(cohere_embedding_body(
                "m", texts({}, R"({"outputDimension":512,"truncate":"END","inputType":"search_document","x":1})"))),
            R"({"model":"m","embedding_types":["float"],"texts":[],"input_type":"search_document","truncate":"END","output_dimension":512})");
  // Values of the wrong type count as absent.
  EXPECT_EQ(to_json_text(cohere_embedding_body("m", texts({"a"}, R"({"inputType":3,"outputDimension":512.0,"truncate":null})"))),
            R"({"model":"m","embedding_types":["float"],"texts":["a"],"input_type":"search_query"})");
}

TEST(CohereEmbedding, EveryVectorIsReadWholeOrTheAnswerFails) {
  EXPECT_EQ(collect_cohere_embedding_vectors(parse_json_value(R"([[1, 2], [3, 0.5]])")),
            (std::vector<std::vector<float>>{{1.0f, 2.0f}, {3.0f, 0.5f}}));
  // One bad entry spoils the whole answer: a row that is no list, a null among numbers, or 1e39,
  // which is beyond the largest float of about 3.4e38.
  for (const char* bad : {R"([[1, 2], "x"])", R"([[1], [3, null]])", "[[1e39]]"}) {
    try {
      collect_cohere_embedding_vectors(parse_json_value(bad));
      // Reached when nothing was thrown, which means the bad input was accepted.
      ADD_FAILURE() << bad;
    } catch (const core::CoreError& e) {
      EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidResponseData) << bad;
    }
  }
}

TEST(CohereEmbedding, EmbedsAgainstTheService) {
  std::vector<std::string> answers = {
      R"({"id":"e1","embeddings":{"float":[[0.25,-1],[2]]},"meta":{"billed_units":{"input_tokens":7}}})", R"({})",
      R"({"embeddings":{"float":[[1]]},"meta":{"billed_units":{"input_tokens":-1}}})"};
  // The handler refers to answers by reference, so the list is declared before the server and
  // outlives it.
  test::HttpTestServer server([&](const test::ReceivedRequest& r, test::ServerConnection& c) {
    // Comes before the header lookup because the call with the bad key carries no X-Answer, and
    // std::stoul would throw on an empty string.
    if (r.header("Authorization") == "Bearer bad")
      return c.respond(401, {{"Content-Type", "application/json"}}, R"({"id":"x","message":"invalid api token"})");
    const auto index = std::stoul(r.header("X-Answer"));
    c.respond(200, {{"Content-Type", "application/json"}, {"X-Trace", "t"}}, answers.at(index));
  });
  // The base URL ends in a slash, yet the request goes to /v2/embed: the slash is not doubled.
  auto model = new_cohere_embedding_model(cohere_model_new(cohere_settings_with_base_url(cohere_settings_new("k"), server.url("/v2/")), "embed-v4.0"));
  EXPECT_EQ(model->provider(), "cohere");
  EXPECT_EQ(model->specification_version(), "v4");
  EXPECT_EQ(model->max_embeddings_per_call(), 96u);

  auto options = texts({"a", "b"});
  options.headers = core::StringMap<std::string>{{"X-Answer", "0"}};
  auto result = transport::block_on(model->do_embed(options));
  // The vectors have lengths 2 and 1, so the model does not require equal dimensions.
  EXPECT_EQ(result.embeddings, (std::vector<std::vector<float>>{{0.25f, -1.0f}, {2.0f}}));
  EXPECT_EQ(result.usage->tokens, 7u);
  // The server wrote "X-Trace"; the lookup uses lower case.
  EXPECT_EQ(*result.response->headers->find("x-trace"), "t");
  EXPECT_EQ(to_json_text(*result.response->body), answers[0]);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v2/embed");
  EXPECT_EQ(request.header("Authorization"), "Bearer k");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // A missing or negative count reads as 0; vectors that do not match the
  // texts one for one are an error, whatever the answer says else.
  options = texts({"a"});
  options.headers = core::StringMap<std::string>{{"X-Answer", "2"}};
  // Answer 2 holds one vector, which fits one text, so its count of -1 does no harm.
  EXPECT_EQ(transport::block_on(model->do_embed(options)).usage->tokens, 0u);
  for (const char* answer : {"1", "2"}) {
    options = texts({"a", "b"});
    options.headers = core::StringMap<std::string>{{"X-Answer", answer}};
    const auto e = test::error_of([&] { transport::block_on(model->do_embed(options)); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidResponseData);
    // Answer 1 is {}: missing embeddings read as 0 vectors. Answer 2 has one vector for two texts,
    // which also checks the singular "embedding" in the message.
    EXPECT_EQ(e.text(), std::string("the answer has ") + (answer[0] == '1' ? "0 embeddings" : "1 embedding") + " for 2 texts");
  }

  // A call's "Authorization" replaces the key's; the service's message is the error's.
  options.headers = core::StringMap<std::string>{{"Authorization", "Bearer bad"}};
  // The failed status is reported as an API error before any vectors are counted.
  const auto error = test::error_of([&] { transport::block_on(model->do_embed(options)); });
  EXPECT_EQ(error.api()->status_code, 401);
  EXPECT_EQ(error.api()->message, "invalid api token");
}
