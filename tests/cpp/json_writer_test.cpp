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

// Short text, and the last bytes of any text, are checked as one padded word.
TEST(JsonWriter, ShortStringEscapesAtEveryOffset) {
  const std::pair<char, std::string_view> cases[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\u0000"}, {'\x1f', "\\u001f"},
      {'\n', "\\n"}, {'\x7f', "\x7f"}, {'\x80', "\x80"}, {' ', " "}};
  for (std::size_t n = 1; n <= 9; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const auto& [c, want_c] : cases) {
        std::string text(n, 'x');
        text[at] = c;
        std::string out = "[";
        append_json_string(out, text);
        const std::string want = "[\"" + std::string(at, 'x') + std::string(want_c) + std::string(n - 1 - at, 'x') + "\"";
        ASSERT_EQ(out, want) << "length " << n << " at " << at << " byte " << int(c);
      }
    }
  }
  std::string out;
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

// Long text is scanned eight bytes at a time: every byte value, at every
// offset within and across those words, is escaped as on its own.
TEST(JsonWriter, StringEscapesAtEveryOffset) {
  const auto escaped = [](unsigned char c) -> std::string {
    std::string one;
    append_json_string(one, std::string(1, static_cast<char>(c)));
    one.pop_back();
    one.erase(0, 1);
    return one;
  };
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(c);
      text += "\xc3\xa9z";
      std::string out;
      append_json_string(out, text);
      std::string want = "\"";
      want.append(at, 'a').append(escaped(static_cast<unsigned char>(c))).append(18 - at, 'a');
      want += "\xc3\xa9z\"";
      ASSERT_EQ(out, want) << "byte " << c << " at " << at;
    }
  }
}

// Text is scanned sixteen bytes, then eight, then one at a time: a byte met
// in any of those stages, and bytes above 0x7f that a signed test would
// take for control characters, are handled alike.
TEST(JsonWriter, EscapesFoundInEveryStageOfTheScan) {
  const std::pair<char, std::string_view> cases[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\x1f', "\\u001f"}, {'\x20', " "}, {'\x7f', "\x7f"}, {'\x80', "\x80"}, {'\xff', "\xff"}};
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const auto& [c, want_c] : cases) {
        std::string text(n, 'x');
        text[at] = c;
        std::string out;
        append_json_string(out, text);
        std::string want = "\"";
        want.append(at, 'x').append(want_c).append(n - 1 - at, 'x') += '"';
        ASSERT_EQ(out, want) << "length " << n << " at " << at << " byte " << int(c);
      }
    }
  }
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
