#include "core/model/usage.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/saturating.hpp"
#include "core/model/warning.hpp"

using namespace drelvo::core;

namespace {

template <class T>
std::string usage_text_of(const T& v) {
  std::string out;
  JsonWriter w(out);
  w.write(v);
  return out;
}

}  // namespace

TEST(Usage, Writing) {
  Usage u;
  EXPECT_EQ(usage_text_of(u), R"({"input_tokens":{"total":null},"output_tokens":{"total":null}})");
  u.input_tokens.total = 120;
  u.input_tokens.cache_read = 100;
  u.output_tokens = {4294967295u, std::nullopt, std::nullopt, std::nullopt, 3, 0};
  u.raw = Json::parse(R"({"z":1,"a":2})");
  const char* expected =
      R"({"input_tokens":{"total":120,"cache_read":100},)"
      R"("output_tokens":{"total":4294967295,"text":3,"reasoning":0},"raw":{"z":1,"a":2}})";
  EXPECT_EQ(usage_text_of(u), expected);
  EXPECT_EQ(to_json_text(usage_to_value(u)), expected);
}

TEST(Usage, SumsHoldAtTheMaximum) {
  EXPECT_EQ(add_token_counts(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(add_token_counts(std::nullopt, 5), 5u);
  EXPECT_EQ(add_token_counts(4294967290u, 10), 4294967295u);
  EXPECT_EQ(attempts_for_retries(4294967295u), 4294967295u);
  EXPECT_EQ(attempts_for_retries(2), 3u);

  Usage a, b;
  a.input_tokens.total = 4000000000u;
  b.input_tokens.total = 4000000000u;
  b.output_tokens.reasoning = 7;
  a.raw = Json::object();
  const Usage sum = add_usage(a, b);
  EXPECT_EQ(usage_text_of(sum), R"({"input_tokens":{"total":4294967295},"output_tokens":{"total":null,"reasoning":7}})");
}

TEST(FinishReasonAndWarning, Writing) {
  EXPECT_EQ(usage_text_of(FinishReason{UnifiedFinishReason::ContentFilter, std::nullopt}),
            R"({"unified":"content-filter","raw":null})");
  EXPECT_EQ(usage_text_of(FinishReason{UnifiedFinishReason::ToolCalls, "tool_use"}), R"({"unified":"tool-calls","raw":"tool_use"})");
  EXPECT_EQ(finish_reason_to_string(UnifiedFinishReason::Other), "other");

  EXPECT_EQ(usage_text_of(Warning(Warning::Unsupported{"topK", std::nullopt})),
            R"({"Unsupported":{"feature":"topK","details":null}})");
  EXPECT_EQ(usage_text_of(Warning(Warning::Compatibility{"seed", "rounded"})),
            R"({"Compatibility":{"feature":"seed","details":"rounded"}})");
  EXPECT_EQ(usage_text_of(Warning(Warning::Deprecated{"s", "m"})), R"({"Deprecated":{"setting":"s","message":"m"}})");
  EXPECT_EQ(usage_text_of(Warning(Warning::Other{"a\"b"})), R"({"Other":{"message":"a\"b"}})");
}
