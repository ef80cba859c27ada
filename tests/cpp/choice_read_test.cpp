// Choices: a kind told by a tag that may stand anywhere among the members
// (or first in the array form), read from text and from a buffered value;
// name-only enumerations; a service's object read for a few members.
#include "core/json/choice_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"

using namespace drelvo::core;

namespace {

struct Dot {
  std::uint32_t x = 0;
};
struct Line {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
using Shape = std::variant<Dot, Line>;

constexpr FieldInfo kDotFields[] = {required<&Dot::x>("x")};
constexpr FieldInfo kLineFields[] = {required<&Line::from>("from"), required<&Line::to>("to")};
constexpr RecordInfo kKinds[] = {{"struct variant Shape::Dot", kDotFields}, {"struct variant Shape::Line", kLineFields}};
constexpr std::string_view kShapeNames[] = {"dot", "line"};
constexpr TagInfo kShapeTag{"type", kShapeNames, "internally tagged enum Shape"};

void read_json(JsonReader& r, Shape& s) {
  const TaggedBody body = read_tagged(r, kShapeTag);
  emplace_kind(s, body.kind);
  record_from_tagged(body, kind_storage(s), kKinds[body.kind]);
}

std::string shown(const Shape& s) {
  if (const auto* d = std::get_if<Dot>(&s)) return "dot " + std::to_string(d->x);
  const auto& l = std::get<Line>(s);
  return "line " + std::to_string(l.from) + "-" + std::to_string(l.to);
}

std::string error_of(const JsonReadError& e) { return "[" + e.path() + "] " + e.message(); }

std::string from_text(std::string_view text) {
  try {
    return shown(read_document<Shape>(text));
  } catch (const JsonReadError& e) {
    return error_of(e);
  }
}

std::string from_value(std::string_view text) {
  try {
    const Json v = parse_json_value(text);
    Shape s;
    const std::size_t kind = tag_from_value(v, kShapeTag);
    emplace_kind(s, kind);
    record_from_tagged_value(v, kind_storage(s), kKinds[kind]);
    return shown(s);
  } catch (const JsonReadError& e) {
    return error_of(e);
  }
}

}  // namespace

TEST(ChoiceRead, TaggedKindsFromTextAndValue) {
  struct Case {
    const char* text;
    const char* read;
  };
  const Case cases[] = {
      {R"({"type":"dot","x":1})", "dot 1"},
      {R"({"to":3,"from":2,"type":"line"})", "line 2-3"},
      {R"(["line",4,5])", "line 4-5"},
      {R"({"type":"arc"})", "[type] unknown variant `arc`, expected `dot` or `line`"},
      {R"({"x":1})", "[] missing field `type`"},
      {"[]", "[] missing field `type`"},
      {R"({"type":"dot"})", "[] missing field `x`"},
      {R"({"type":"line","from":1,"to":-2})", "[to] invalid value: integer `-2`, expected u32"},
      {"5", "[] invalid type: integer `5`, expected internally tagged enum Shape"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text(c.text), c.read) << c.text;
    EXPECT_EQ(from_value(c.text), c.read) << c.text;
  }
  // Text refuses a tag that is no string, or comes twice; a buffered value
  // also takes a kind's index, and has one member per key.
  EXPECT_EQ(from_text(R"({"type":1,"from":1,"to":2})"), "[type] invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(from_value(R"({"type":1,"from":1,"to":2})"), "line 1-2");
  EXPECT_EQ(from_value(R"({"type":2})"), "[type] invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(from_value(R"({"type":true})"), "[type] invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(from_text(R"({"type":"dot","x":1,"type":"dot"})"), "[] duplicate field `type`");
}

// In a document Python hands in, a tagged choice takes its object form only.
TEST(ChoiceRead, CallerDocumentsTakeTheObjectForm) {
  const CallerDocument document;
  EXPECT_EQ(from_text(R"({"type":"dot","x":1})"), "dot 1");
  EXPECT_EQ(from_text(R"(["dot",1])"), "[] invalid type: sequence, expected internally tagged enum Shape");
  EXPECT_EQ(from_value(R"(["dot",1])"), "[] invalid type: sequence, expected internally tagged enum Shape");
}

TEST(ChoiceRead, NameOnlyEnumerations) {
  constexpr std::string_view names[] = {"low", "high"};
  struct Case {
    const char* text;
    const char* read;
  };
  const Case cases[] = {
      {R"("high")", "1"},
      {R"({"low":null})", "0"},
      {R"("mid")", "unknown variant `mid`, expected `low` or `high`"},
      {R"({"low":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"low":null,"high":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    std::string read;
    try {
      read = std::to_string(unit_enum_from_value(parse_json_value(c.text), names));
    } catch (const JsonReadError& e) {
      read = e.message();
    }
    EXPECT_EQ(read, c.read) << c.text;
  }
}

// A service's object keeps the members asked for, skips the rest however
// deep, and refuses a repeated key even among those it skips.
TEST(ChoiceRead, ServiceObjectsKeepTheMembersAskedFor) {
  constexpr std::string_view keep[] = {"id", "usage"};
  const Json kept = parse_service_object(R"({"choices":[{"a":{"b":[1,2]}}],"id":"c1","usage":{"n":1}})", keep);
  EXPECT_EQ(kept.dump(), R"({"id":"c1","usage":{"n":1}})");
  EXPECT_THROW(parse_service_object(R"({"skip":1,"skip":2})", keep), JsonReadError);
  EXPECT_THROW(parse_service_object("[1]", keep), JsonReadError);

  JsonReader r(R"({"b":1,"a":{"x":[true]},"b":2})");
  const auto members = read_members(r);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[2].first, "b");
  EXPECT_EQ(members[2].second, 2);
}
