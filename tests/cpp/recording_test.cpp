#include "core/recording/recording.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_read.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

TEST(Recording, ExchangeDefaultsAndHeaderPairs) {
  const auto e = read_document<HttpExchange>(
      R"({"attempt":1,"request":{"method":"POST","url":"u","headers":[["a","1"],["a","2"]],"body":null},)"
      R"("response":{"status":700,"headers":[],"body":"x","stream_chunks":null},"timing":{"latency_ms":5,"ttfb_ms":null},)"
      R"("error":null})");
  EXPECT_TRUE(e.finalized);
  EXPECT_EQ(e.request.headers, (HeaderList{{"a", "1"}, {"a", "2"}}));
  ASSERT_TRUE(e.response);
  EXPECT_EQ(e.response->status, 700);
  EXPECT_FALSE(e.response->ttfb_ms);
  EXPECT_FALSE(read_document<HttpExchange>(
                   R"([0,["GET","u",[],null],null,[1,null],null,false])")
                   .finalized);
  // The writer leaves an unknown time to first byte out, so the array may stop before it.
  EXPECT_EQ(read_document<ResponseRecord>(R"([200,[],null,3])").stream_chunks, 3u);
}

TEST(Recording, OutcomeStatus) {
  EXPECT_EQ(read_document<OutcomeRecord>(R"({"status":{"cancelled":null}})").status, OutcomeStatus::Cancelled);
  EXPECT_EQ(read_document<OutcomeRecord>(R"(["incomplete",null,null,null])").status, OutcomeStatus::Incomplete);
  for (auto s : {OutcomeStatus::Pending, OutcomeStatus::Success, OutcomeStatus::Error, OutcomeStatus::Incomplete,
                 OutcomeStatus::Cancelled}) {
    const std::string text = R"({"status":")" + std::string(outcome_status_name(s)) + "\"}";
    EXPECT_EQ(read_document<OutcomeRecord>(text).status, s) << text;
  }
}

TEST(Recording, RecordReadingErrors) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;
  } cases[] = {
      {[](std::string_view t) { return read_failure(read_document<OutcomeRecord>, t); }, R"({"status":"Success"})",
       "unknown variant `Success`, expected one of `pending`, `success`, `error`, `incomplete`, `cancelled` at line 1 "
       "column 19"},
      {[](std::string_view t) { return read_failure(read_document<OutcomeRecord>, t); }, R"({"status":null})",
       "expected value at line 1 column 11"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":70000,"headers":[]})", "invalid value: integer `70000`, expected u16 at line 1 column 15"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a","1","2"]]})", "trailing characters at line 1 column 35"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a",1]]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 30"},
      {[](std::string_view t) { return read_failure(read_document<ResponseRecord>, t); },
       R"({"status":200,"headers":["a: 1"]})", "invalid type: string \"a: 1\", expected a tuple of size 2 at line 1 column 31"},
      {[](std::string_view t) { return read_failure(read_document<HttpRecord>, t); },
       R"({"method":"GET","url":"u","headers":null})", "invalid type: null, expected a sequence at line 1 column 40"},
      {[](std::string_view t) { return read_failure(read_document<HttpExchange>, t); },
       R"({"attempt":1,"request":{"method":"GET","url":"u","headers":[]},"timing":{"latency_ms":1},"finalized":null})",
       "invalid type: null, expected a boolean at line 1 column 105"},
      {[](std::string_view t) { return read_failure(read_document<ProviderRecord>, t); },
       R"(["p","m",null,"explicit",null])",
       "invalid length 5, expected struct ProviderRecord with 6 elements at line 1 column 30"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}
