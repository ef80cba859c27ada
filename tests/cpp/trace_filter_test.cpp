#include "core/trace/trace_filter.hpp"

#include <gtest/gtest.h>

#include "core/trace/trace_records.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

TEST(TraceFilter, SelectsByEveryPresentMember) {
  auto record = [](std::string provider, std::optional<std::string> session, std::int64_t sent) {
    TraceRecord r;
    r.provider = std::move(provider);
    r.model = "m";
    r.session_id = std::move(session);
    r.sent_at_unix_ms = sent;
    return r;
  };
  const TraceRecord a = record("openai", "s1", 10), b = record("openai", std::nullopt, -1), c = record("xai", "s2", -2);
  struct Case {
    const char* filter;
    bool a, b, c;
  } cases[] = {
      {"{}", true, true, true},
      {R"({"provider":"openai"})", true, true, false},
      {R"({"provider":"OpenAI"})", false, false, false},
      {R"({"model":"m","session_id":"s1"})", true, false, false},
      {R"({"session_id":""})", false, false, false},
      {R"({"since_unix_ms":-1})", true, true, false},
      {R"([null,null,null,10])", true, false, false},
  };
  for (const auto& k : cases) {
    const TraceFilter f = parse_trace_filter(k.filter);
    EXPECT_EQ(trace_filter_passes(f, a), k.a) << k.filter;
    EXPECT_EQ(trace_filter_passes(f, b), k.b) << k.filter;
    EXPECT_EQ(trace_filter_passes(f, c), k.c) << k.filter;
  }
}

TEST(TraceFilter, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"since_unix_ms":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
      {R"({"since_unix_ms":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {"[null,null]", "invalid length 2, expected struct TraceFilter with 4 elements at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct TraceFilter at line 1 column 1"},
      {R"({"provder":"openai"})",
       "unknown field `provder`, expected one of `provider`, `model`, `session_id`, `since_unix_ms` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_trace_filter, c.text), c.error) << c.text;
}
