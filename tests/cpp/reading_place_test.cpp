// The place a reader stands at: put in front of the errors that leave a
// member or element, and, while a document Python handed in is read, kept
// with the members its records skipped; such a document takes records in
// their object form only.
#include "core/json/reading_place.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_read.hpp"

using namespace drelvo::core;

namespace {

struct Inner {
  std::uint32_t x = 0;
};
constexpr FieldInfo kInnerFields[] = {required<&Inner::x>("x")};
constexpr RecordInfo kInner{"struct Inner", kInnerFields};
void read_json(JsonReader& r, Inner& v) { read_record(r, &v, kInner); }
void from_json_value(const Json& j, Inner& v) { record_from_value(j, &v, kInner); }

struct Outer {
  std::vector<Inner> items;
  std::optional<StringMap<Inner>> named;
};
constexpr FieldInfo kOuterFields[] = {required<&Outer::items>("items"), optional<&Outer::named>("named")};
constexpr RecordInfo kOuter{"struct Outer", kOuterFields};
void read_json(JsonReader& r, Outer& v) { read_record(r, &v, kOuter); }

std::string located_error(std::string_view text) {
  try {
    read_document<Outer>(text);
  } catch (const JsonReadError& e) {
    return e.located();
  }
  return "ok";
}

}  // namespace

TEST(ReadingPlace, ErrorsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"items":[{"x":1},{"x":"a"}]})",
       "member `items[1].x`: invalid type: string \"a\", expected an integer from 0 to 4294967295 at line 1 column "
       "26"},
      {R"({"items":[],"named":{"k":{}}})", "member `named.k`: missing field `x` at line 1 column 27"},
      {R"({"items":[{"x":1}],"items":[]})", "duplicate field `items` at line 1 column 26"},
  };
  // The place comes from the error's way out, with or without a document.
  for (const auto& c : cases) {
    EXPECT_EQ(located_error(c.text), c.error) << c.text;
    const CallerDocument document;
    EXPECT_EQ(located_error(c.text), c.error) << c.text;
  }
}

TEST(ReadingPlace, SkippedMembersAreKeptWithTheirPlace) {
  std::vector<SkippedMember> skipped;
  {
    const CallerDocument document(&skipped);
    read_document<Outer>(R"({"items":[{"x":1},{"x":2,"y":3}],"named":{"k":{"x":1,"z":2}},"itemz":0})");
  }
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0].place, "items[1].y");
  EXPECT_EQ(skipped[1].place, "named.k.z");
  EXPECT_EQ(skipped[2].place, "itemz");
  EXPECT_EQ(skipped[2].nearest, "items");
  // Read outside the document, nothing is noted.
  read_document<Outer>(R"({"items":[],"other":1})");
  EXPECT_EQ(skipped.size(), 3u);
}

TEST(ReadingPlace, DocumentsNestAndSayWhichFormsTheyTake) {
  EXPECT_EQ(CallerDocument::current(), nullptr);
  EXPECT_FALSE(CallerDocument::objects_only());
  {
    const CallerDocument outer;
    EXPECT_EQ(CallerDocument::current(), &outer);
    EXPECT_TRUE(CallerDocument::objects_only());
    {
      const CallerDocument prompt(nullptr, false);
      EXPECT_EQ(CallerDocument::current(), &prompt);
      EXPECT_FALSE(CallerDocument::objects_only());
    }
    EXPECT_EQ(CallerDocument::current(), &outer);
    // The array form is refused where it stands, after the text is known to be JSON.
    EXPECT_EQ(located_error("{\"items\":\n  [[1]]}"),
              "member `items[0]`: invalid type: an array, expected an object with members `x` at line 2 column 4");
    EXPECT_EQ(located_error("{\"items\":\n  [[1}"), "member `items[0]`: expected `,` or `]` at line 2 column 6");
  }
  EXPECT_EQ(CallerDocument::current(), nullptr);
  EXPECT_EQ(located_error(R"({"items":[[1]]})"), "ok");
}
