#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_reader.hpp"

using namespace drelvo::core;

TEST(JsonWriter, ShortestFloats) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {40.0, "40.0"},      {3.0, "3.0"},         {0.1, "0.1"},     {-0.0, "-0.0"},         {1.5, "1.5"},
      {1e16, "1e16"},      {1e15, "1000000000000000.0"},            {1.25e21, "1.25e21"},   {1e-7, "1e-7"},
      {0.0001, "0.0001"},  {1.5e-5, "0.000015"}, {1.5e-6, "1.5e-6"},   {123.456, "123.456"}, {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.v;
  std::string f;
  append_f32(f, 0.1f);
  EXPECT_EQ(f, "0.1");
  f.clear();
  append_f32(f, -0.0123f);
  EXPECT_EQ(f, "-0.0123");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  append_json_string(out, "q\"b\\ \b\f\n\r\t\x01\x1f\x7f é");
  EXPECT_EQ(out, "\"q\\\"b\\\\ \\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
}

TEST(JsonWriter, PlacesCommasAndReadsBack) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().member("a", std::uint64_t{1}).key("b").begin_array().null().boolean(true).f64(2).end_array();
  w.member("c", std::optional<std::string>{}, IfAbsent::Omit).member("d", std::optional<std::string>{}, IfAbsent::Null);
  w.key("e").begin_object().end_object().end_object();
  EXPECT_EQ(out, R"({"a":1,"b":[null,true,2.0],"d":null,"e":{}})");

  const char* docs[] = {R"({"z":1,"a":[1,-1,1.0,"x\ny",{"k":null}],"m":{}})", R"([1.5e300,-2.5e-300,0.1,12345678901234567890])"};
  for (const char* d : docs) {
    const Json v = parse_json_value(d);
    const std::string text = to_json_text(v);
    EXPECT_EQ(to_json_text(parse_json_value(text)), text);
  }
}
