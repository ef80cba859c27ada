/*
 * Reads reranking calls from JSON and checks both the parsed values and the exact error texts. A
 * document set is an object with a single member, `Text` or `Object`, whose name picks the variant
 * that the tests then take out of `value`. The reader is strict about that shape but skips members
 * it does not know inside it.
 */
#include "core/media/reranking_options.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

TEST(RerankingOptions, DocumentKinds) {
  const auto text = parse_reranking_documents(R"({"Text":{"values":["a","b"],"extra":{"x":1}}})");
  ASSERT_TRUE(std::holds_alternative<RerankingDocuments::Text>(text.value));
  EXPECT_EQ(std::get<RerankingDocuments::Text>(text.value).values, (std::vector<std::string>{"a", "b"}));

  // The struct may also be written as an array of its fields in order, so the outer brackets stand
  // for the struct and the inner ones for `values`.
  const auto objects = parse_reranking_documents(R"({"Object":[[{"b":1,"a":2},"t",3.5]]})");
  const auto& values = std::get<RerankingDocuments::Object>(objects.value).values;
  ASSERT_EQ(values.size(), 3u);
  // Written back, the document keeps its member order, b before a.
  EXPECT_EQ(to_json_text(values[0]), R"({"b":1,"a":2})");
  EXPECT_EQ(to_json_text(values[1]), R"("t")");
  EXPECT_EQ(to_json_text(values[2]), "3.5");

  const auto o = parse_reranking_call_options(R"({"query":"q","documents":{"Text":{"values":[]}},"top_n":2})");
  EXPECT_EQ(o.query, "q");
  EXPECT_EQ(o.top_n, 2u);
}

TEST(RerankingOptions, ReadingErrors) {
  // Columns count from 1 and name the last byte read: in the first case the integer 1 is byte 20.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"Text":{"values":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"("Text")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("Texts")", "unknown variant `Texts`, expected `Text` or `Object` at line 1 column 7"},
      {R"({"text":{"values":[]}})", "unknown variant `text`, expected `Text` or `Object` at line 1 column 7"},
      {R"({"Text":{"values":[]},"Object":{"values":[]}})", "expected value at line 1 column 21"},
      {R"({"Text":{}})", "missing field `values` at line 1 column 10"},
      {R"({"Text":[]})", "invalid length 0, expected struct variant RerankingDocuments::Text with 1 element at line 1 column 10"},
      {R"({"Text":"a"})", "invalid type: string \"a\", expected struct variant RerankingDocuments::Text at line 1 column 11"},
      {R"({"Text":{"values":[]})", "EOF while parsing an object at line 1 column 21"},
      {"{}", "expected value at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_reranking_documents, c.text), c.error) << c.text;
  // A missing member is known only at the closing brace, here byte 13.
  EXPECT_EQ(read_failure(parse_reranking_call_options, R"({"query":"q"})"), "missing field `documents` at line 1 column 13");
}
