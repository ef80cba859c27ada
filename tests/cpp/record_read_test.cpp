// Records read through their field table: from text and from a buffered
// value by the one walk over the table, so that both give the same record
// and the same member errors, in the object form and the array form.
#include "core/json/record_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"

using namespace drelvo::core;

namespace {

struct Point {
  std::uint32_t x = 0;
  std::optional<std::string> label;
  double scale = 0;
};
constexpr FieldInfo kPointFields[] = {
    required<&Point::x>("x"),
    aliased(optional<&Point::label>("label"), "name"),
    defaulted<&Point::scale>("scale", [](void* o) { static_cast<Point*>(o)->scale = 1.5; }),
};
constexpr RecordInfo kPoint{"struct Point", kPointFields};
void read_json(JsonReader& r, Point& p) { read_record(r, &p, kPoint); }

// The same fields, in a record that refuses members it does not know.
struct StrictPoint : Point {};
constexpr RecordInfo kStrictPoint{"struct StrictPoint", kPointFields, true};
void read_json(JsonReader& r, StrictPoint& p) { read_record(r, static_cast<Point*>(&p), kStrictPoint); }

std::string shown(const Point& p) {
  return std::to_string(p.x) + " " + p.label.value_or("-") + " " + std::to_string(p.scale);
}

// The record, or the error's place and message, read from the text.
template <class T>
std::string from_text(std::string_view text) {
  try {
    return shown(read_document<T>(text));
  } catch (const JsonReadError& e) {
    return "[" + e.path() + "] " + e.message();
  }
}

// The same from the text buffered first.
template <class T>
std::string from_value(std::string_view text, const RecordInfo& info) {
  try {
    T p;
    record_from_value(parse_json_value(text), static_cast<Point*>(&p), info);
    return shown(p);
  } catch (const JsonReadError& e) {
    return "[" + e.path() + "] " + e.message();
  }
}

}  // namespace

TEST(RecordRead, TextAndBufferedValueReadAlike) {
  struct Case {
    const char* text;
    const char* read;
  };
  const Case cases[] = {
      {R"({"x":3})", "3 - 1.500000"},
      {R"({"scale":2,"label":"a","x":3})", "3 a 2.000000"},
      {R"({"x":3,"name":"b"})", "3 b 1.500000"},
      {R"({"x":3,"label":null})", "3 - 1.500000"},
      {R"({"x":3,"other":{"deep":[1]}})", "3 - 1.500000"},
      {R"({"label":"a"})", "[] missing field `x`"},
      {R"({"x":3,"label":"a","name":"b"})", "[] duplicate field `label`"},
      {R"({"x":-1})", "[x] invalid value: integer `-1`, expected u32"},
      {R"({"x":3,"label":7})", "[label] invalid type: integer `7`, expected a string"},
      {R"({"x":3,"scale":null})", "[scale] invalid type: null, expected f64"},
      {"[3,\"a\",2]", "3 a 2.000000"},
      {"[3,null]", "3 - 1.500000"},
      {"[3]", "[] invalid length 1, expected struct Point with 3 elements"},
      {"[3,\"a\",\"big\"]", "[scale] invalid type: string \"big\", expected f64"},
      {"\"x\"", "[] invalid type: string \"x\", expected struct Point"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text<Point>(c.text), c.read) << c.text;
    EXPECT_EQ(from_value<Point>(c.text, kPoint), c.read) << c.text;
  }
  // A long array form: the text stops at the element after the last
  // field; a buffered array is counted whole.
  EXPECT_EQ(from_text<Point>("[3,null,2,4]"), "[] trailing characters");
  EXPECT_EQ(from_value<Point>("[3,null,2,4]", kPoint), "[] invalid length 4, expected 3 elements in sequence");
}

TEST(RecordRead, UnknownMembersRefusedWhereTheRecordSaysSo) {
  const char* text = R"({"x":3,"lable":"a"})";
  EXPECT_EQ(from_text<Point>(text), "3 - 1.500000");
  const std::string refused = "[] unknown field `lable`, expected one of `x`, `label`, `scale`";
  EXPECT_EQ(from_text<StrictPoint>(text), refused);
  EXPECT_EQ(from_value<StrictPoint>(text, kStrictPoint), refused);
}

// Buffered members keep their repeats, which fail as in text; a choice's
// tag is no member of the kind's record and is passed over unnoted.
TEST(RecordRead, BufferedMembersAndTags) {
  Point p;
  EXPECT_EQ(from_text<Point>(R"({"x":3,"x":4})"), "[] duplicate field `x`");
  const std::vector<std::pair<std::string, Json>> members = {{"x", 1}, {"label", "a"}, {"label", "b"}};
  try {
    record_from_members(members, &p, kPoint);
    ADD_FAILURE() << "a repeated member was read";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.message(), "duplicate field `label`");
  }
  std::vector<SkippedMember> skipped;
  {
    const CallerDocument document(&skipped);
    record_from_value_except(parse_json_value(R"({"type":"point","x":2,"lable":"a"})"), &p, kPoint, "type");
  }
  EXPECT_EQ(p.x, 2u);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].place, "lable");
  EXPECT_EQ(skipped[0].nearest, "label");
}

TEST(RecordRead, ExpectationsInAUsersWords) {
  EXPECT_EQ(user_expectation(kPoint), "an object with members `x`, `label`, `scale`");
  constexpr RecordInfo kVariant{"struct variant Shape::Dot", kPointFields};
  EXPECT_EQ(user_expectation(kVariant), R"({"Dot": {"x": ..., "label": ..., "scale": ...}})");
  constexpr RecordInfo kWorded{"struct Point", kPointFields, false, "a point"};
  EXPECT_EQ(user_expectation(kWorded), "a point");
  EXPECT_EQ(length_expectation("struct Point", 1), "struct Point with 1 element");
}
