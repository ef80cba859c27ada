/*
 * Checks that JSON equality tells integers from floats, also inside arrays and objects, and that
 * the order of members does not count while the order of elements does. Both sides pass through
 * the reader, so the way a number is written decides its kind.
 */
#include "core/json/json_equality.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"

using namespace drelvo::core;

TEST(JsonValuesEq, KeepsNumberKindsApart) {
  struct Case {
    const char* a;
    const char* b;
    // 1e2 equals 100.0 because an exponent makes a float too.
    bool equal;
  } cases[] = {
      {"1", "1", true},        {"1", "1.0", false},      {"-1", "-1", true},         {"-1", "-1.0", false},
      {"0.5", "0.5", true},    {"1e2", "100.0", true},   {"null", "null", true},     {"null", "false", false},
      {"\"a\"", "\"a\"", true}, {"[1,2]", "[2,1]", false}, {"[]", "{}", false},
      {R"({"a":1,"b":{"c":[null]}})", R"({"b":{"c":[null]},"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":[1]})", R"({"a":[1.0]})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_values_eq(parse_json_value(c.a), parse_json_value(c.b)), c.equal) << c.a << " vs " << c.b;
  // A non-negative value built as a signed integer is the same number as the unsigned one the reader gives.
  EXPECT_TRUE(json_values_eq(Json(std::int64_t{5}), parse_json_value("5")));
}
