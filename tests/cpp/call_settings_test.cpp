#include <gtest/gtest.h>

#include <limits>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/reasoning_effort.hpp"
#include "core/model/response_format.hpp"
#include "core/model/timeout_configuration.hpp"

using namespace drelvo::core;

namespace {

template <class T, class ToValue>
std::string round_trip(std::string_view text, ToValue to_value) {
  try {
    const std::optional<T> v = read_document<std::optional<T>>(text);
    return v ? to_json_text(to_value(*v)) : std::string("unset");
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

struct SettingsCase {
  const char* text;
  const char* result;
};

}  // namespace

TEST(ResponseFormat, Reading) {
  const SettingsCase cases[] = {
      {"null", "unset"},
      {R"("Text")", R"("Text")"},
      {R"({"Text":null})", R"("Text")"},
      {R"({"Json":{}})", R"({"Json":{"schema":null,"name":null,"description":null}})"},
      {R"({"Json":{"schema":{"b":1,"a":2},"name":"n","x":1}})", R"({"Json":{"schema":{"b":1,"a":2},"name":"n","description":null}})"},
      {R"({"Json":[null,"n","d"]})", R"({"Json":{"schema":null,"name":"n","description":"d"}})"},
      {R"("text")", "unknown variant `text`, expected `Text` or `Json` at line 1 column 6"},
      {R"("Json")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"({"Json":[null,"n"]})",
       "invalid length 2, expected struct variant ResponseFormat::Json with 3 elements at line 1 column 18"},
      {R"({"Json":[null,"n","d",1]})", "trailing characters at line 1 column 23"},
      {R"({"Json":{"name":"a","name":"b"}})", "duplicate field `name` at line 1 column 26"},
      {R"({"Json":{},"Text":null})", "expected value at line 1 column 10"},
      {R"({"Text":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({})", "expected value at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<ResponseFormat>(c.text, response_format_to_value), c.result) << c.text;
}

TEST(TimeoutConfiguration, Reading) {
  const SettingsCase cases[] = {
      {"{}", R"({"total_ms":null,"first_chunk_ms":null,"chunk_ms":null})"},
      {R"({"chunk_ms":0})", R"({"total_ms":null,"first_chunk_ms":null,"chunk_ms":0})"},
      {"[1,null,18446744073709551615]", R"({"total_ms":1,"first_chunk_ms":null,"chunk_ms":18446744073709551615})"},
      {R"({"total_ms":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 15"},
      {R"({"total_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
      {"[1,2]", "invalid length 2, expected struct TimeoutConfiguration with 3 elements at line 1 column 5"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8"},
      {R"("1s")", "invalid type: string \"1s\", expected struct TimeoutConfiguration at line 1 column 4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round_trip<TimeoutConfiguration>(c.text, timeout_configuration_to_value), c.result) << c.text;
}

TEST(TimeoutConfiguration, DeadlineSaturatesToNoLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(deadline_after(std::nullopt, now), std::nullopt);
  EXPECT_EQ(deadline_after(0, now), now);
  EXPECT_EQ(deadline_after(1500, now), now + std::chrono::milliseconds(1500));
  EXPECT_EQ(deadline_after(std::numeric_limits<std::uint64_t>::max(), now), std::nullopt);
  EXPECT_EQ(deadline_after(std::uint64_t{1} << 63, now), std::nullopt);
  // The largest count that still fits gives a deadline after now.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  const auto last = deadline_after(static_cast<std::uint64_t>(room), now);
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(*last, now);
  EXPECT_EQ(deadline_after(static_cast<std::uint64_t>(room) + 1, now), std::nullopt);
}

TEST(ReasoningEffort, Reading) {
  const SettingsCase cases[] = {
      {"null", "unset"},
      {R"("xhigh")", R"("xhigh")"},
      {R"("provider-default")", R"("provider-default")"},
      {R"({"low":null})", R"("low")"},
      {R"("HIGH")",
       "unknown variant `HIGH`, expected one of `provider-default`, `none`, `minimal`, `low`, `medium`, `high`, "
       "`xhigh` at line 1 column 6"},
      {"3", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round_trip<ReasoningEffort>(c.text, reasoning_effort_to_value), c.result) << c.text;
}
