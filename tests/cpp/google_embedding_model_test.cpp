/*
 * Exercises Google embeddings at three depths: building a request from call options, reading
 * vectors out of an answer, and complete calls against a local HTTP server. The request and answer
 * tests use plain functions on JSON text, so they need no network. The service test runs the same
 * steps through a model object and then inspects what the server recorded, so its indexes into
 * that record depend on the order of the calls.
 */
#include "providers/google/embedding_model.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"
#include "support/error_paths.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::google;
using core::Json;
using core::parse_json_value;
using core::to_json_text;

namespace {

// Provider options stay unset when google is null, which differs from passing an empty object.
// Otherwise the parsed JSON is stored under the "google" key, where the request builder looks for
// it.
core::EmbeddingCallOptions google_texts(std::vector<std::string> values, const char* google = nullptr) {
  core::EmbeddingCallOptions options;
  options.values = std::move(values);
  if (google) options.provider_options = core::StringMap<Json>{{"google", parse_json_value(google)}};
  return options;
}

}  // namespace

TEST(GoogleEmbedding, Requests) {
  auto single = google_embedding_request("gemini-embedding-001", google_texts({"hi"}));
  EXPECT_EQ(single.method, "embedContent");
  EXPECT_EQ(to_json_text(single.body), R"({"model":"models/gemini-embedding-001","content":{"parts":[{"text":"hi"}]}})");

  // Two values switch to the batch form. Every text becomes a full request of its own, repeating
  // the model and the options, and its content carries a "user" role that the single form leaves
  // out.
  auto batch = google_embedding_request("m", google_texts({"a", "b"}, R"({"taskType":"RETRIEVAL_QUERY","outputDimensionality":256})"));
  EXPECT_EQ(batch.method, "batchEmbedContents");
  EXPECT_EQ(to_json_text(batch.body),
            R"({"requests":[)"
            R"({"model":"models/m","content":{"role":"user","parts":[{"text":"a"}]},"outputDimensionality":256,"taskType":"RETRIEVAL_QUERY"},)"
            R"({"model":"models/m","content":{"role":"user","parts":[{"text":"b"}]},"outputDimensionality":256,"taskType":"RETRIEVAL_QUERY"}]})");

  // An empty list also takes the batch form, because the single form is for exactly one text.
  EXPECT_EQ(to_json_text(google_embedding_request("m", google_texts({})).body), R"({"requests":[]})");
  // Other spellings and types add nothing.
  EXPECT_EQ(to_json_text(google_embedding_request("m", google_texts({"a"}, R"({"outputDimensionality":"256","output_dimensionality":3})")).body),
            R"({"model":"models/m","content":{"parts":[{"text":"a"}]}})");
}

TEST(GoogleEmbedding, ReadsBothForms) {
  using Vectors = std::vector<std::vector<float>>;
  // The flag tells the reader which form was requested: true reads "embedding", false reads the
  // "embeddings" list.
  EXPECT_EQ(read_google_embeddings(parse_json_value(R"({"embedding":{"values":[1,2.5]}})"), true), (Vectors{{1.0f, 2.5f}}));
  EXPECT_EQ(read_google_embeddings(parse_json_value(R"({"embeddings":[{"values":[1]},{"values":[2]}]})"), false),
            (Vectors{{1.0f}, {2.0f}}));
  // An "embeddings" value that is an object instead of a list counts as no vectors and does not
  // throw.
  EXPECT_EQ(read_google_embeddings(parse_json_value(R"({"embeddings":{}})"), false), Vectors{});
  // One bad part rejects the whole answer: a string among the numbers, a missing "embedding", an
  // entry without values between two good ones, and 1e39, which is beyond the float maximum of
  // about 3.4e38. Skipping the empty entry instead would shift the vector 2 from the third text to
  // the second.
  for (const auto& [answer, single] : std::vector<std::pair<const char*, bool>>{
           {R"({"embedding":{"values":[1,"x",2.5]}})", true},
           {R"({})", true},
           {R"({"embeddings":[{"values":[1]},{},{"values":[2]}]})", false},
           {R"({"embeddings":[{"values":[1e39]}]})", false}}) {
    try {
      read_google_embeddings(parse_json_value(answer), single);
      ADD_FAILURE() << answer;
    } catch (const core::CoreError& e) {
      EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidResponseData) << answer;
    }
  }
}

TEST(GoogleEmbedding, EmbedsAgainstTheService) {
  // The handler checks the key before the path, so a wrong key gives the 400 answer for either
  // method. The path suffix then picks the answer form; ":batchEmbedContents" does not end with
  // ":embedContent", so the two cannot be confused.
  test::HttpTestServer server([](const test::ReceivedRequest& r, test::ServerConnection& c) {
    if (r.header("x-goog-api-key") != "key")
      return c.respond(400, {{"Content-Type", "application/json"}},
                       R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})");
    if (r.target.ends_with(":embedContent")) return c.respond(200, {}, R"({"embedding":{"values":[0.5]}})");
    c.respond(200, {}, R"({"embeddings":[{"values":[1]},{"values":[2]}]})");
  });
  auto endpoint = providers::common::endpoint_at(server.url("/v1beta"), test::kStatusErrorPaths);
  endpoint.api_key = "key";
  auto model = new_google_embedding_model(endpoint, "text-embedding-004");
  EXPECT_EQ(model->provider(), "google.generative-ai");
  EXPECT_EQ(model->max_embeddings_per_call(), 100u);

  auto result = transport::block_on(model->do_embed(google_texts({"one"})));
  EXPECT_EQ(result.embeddings, (std::vector<std::vector<float>>{{0.5f}}));
  EXPECT_EQ(result.usage, std::nullopt);
  result = transport::block_on(model->do_embed(google_texts({"one", "two"})));
  EXPECT_EQ(result.embeddings.size(), 2u);
  // Taken after two calls: index 0 is the single request and index 1 the batch.
  const auto requests = server.requests();
  EXPECT_EQ(requests.at(0).target, "/v1beta/models/text-embedding-004:embedContent");
  EXPECT_EQ(requests.at(1).target, "/v1beta/models/text-embedding-004:batchEmbedContents");
  EXPECT_EQ(requests.at(1).header_count("Content-Type"), 1u);
  EXPECT_EQ(requests.at(1).header("Content-Type"), "application/json");

  auto options = google_texts({"one"});
  // A header given with the call replaces the endpoint's key, so the server sees "other" and
  // refuses. The error's message and provider code must then come from the "message" and "status"
  // of the JSON body.
  options.headers = core::StringMap<std::string>{{"x-goog-api-key", "other"}};
  const auto error = test::error_of([&] { transport::block_on(model->do_embed(options)); });
  EXPECT_EQ(error.api()->message, "API key not valid.");
  EXPECT_EQ(error.api()->provider_code, "INVALID_ARGUMENT");

  // The id stays in its path segment.
  EXPECT_EQ(test::error_of([&] { transport::block_on(new_google_embedding_model(endpoint, "a/../b")->do_embed(google_texts({"x"}))); }).kind(),
            core::CoreErrorKind::InvalidArgument);
  // Unlike "..", the characters ? and # are accepted but percent-encoded, since unescaped they
  // would start a query or a fragment and cut off the method name.
  transport::block_on(new_google_embedding_model(endpoint, "x?y#z")->do_embed(google_texts({"x"})));
  EXPECT_EQ(server.requests().back().target, "/v1beta/models/x%3Fy%23z:embedContent");
}
