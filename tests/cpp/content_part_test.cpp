/*
 * Checks that content parts survive reading and writing, that bad input gives exact error texts,
 * and how strict equality is. JSON text goes through two routes: from_text reads the characters
 * directly, while from_value first parses a Json value and converts that. Both end in the same
 * writer and turn a JsonReadError into its display text, so one string comparison covers success
 * and failure. The routes differ in that text errors carry a position and the value route also
 * accepts a number as the kind.
 */
#include "core/model/content_part.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

std::string written(const ContentPart& p) {
  std::string out;
  write_content_part(p, out);
  return out;
}

// Reads one part from text and writes it back, or gives the error's display.
std::string from_text(std::string_view text) {
  // A read failure comes back as an ordinary string, so a case that expects JSON shows the
  // reader's message when it fails; exceptions of other types pass through.
  try {
    return written(read_json_document(text, [](JsonReader& r) { return deserialize_content_part(r); }));
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

// The same through a parsed value; errors have no position there.
std::string from_value(std::string_view text) {
  try {
    return written(content_part_from_value(parse_json_value(text)));
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

}  // namespace

// The written form is fixed, not a copy of the input: "type" goes first, unknown members are
// dropped, and the array form, a kind followed by its fields in order, becomes an object. "output"
// is read as another name for "result". A null provider_options counts as unset and is left out,
// while {} is kept; an unset signature is written as null. Keys inside input keep their order, b
// before a.
TEST(ContentPart, ReadsAndWritesBack) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"type":"text","text":""})", R"({"type":"text","text":""})"},
      {R"({"text":"hi","type":"text"})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"text","text":"a","provider_options":null})", R"({"type":"text","text":"a"})"},
      {R"({"type":"text","text":"a","provider_options":{}})", R"({"type":"text","text":"a","provider_options":{}})"},
      {R"({"type":"text","text":"a","extra":[1,{"x":true}]})", R"({"type":"text","text":"a"})"},
      {R"(["text","a"])", R"({"type":"text","text":"a"})"},
      {R"({"type":"image","image":[104,105],"media_type":"image/png"})",
       R"({"type":"image","image":[104,105],"media_type":"image/png"})"},
      {R"({"type":"file","data":[],"media_type":"a/b","filename":"f"})",
       R"({"type":"file","data":[],"media_type":"a/b","filename":"f"})"},
      {R"({"type":"file_base64","data":"not base64!","media_type":"a/b"})",
       R"({"type":"file_base64","data":"not base64!","media_type":"a/b"})"},
      {R"({"type":"file_url","url":"u","media_type":"m"})", R"({"type":"file_url","url":"u","media_type":"m"})"},
      {R"({"type":"file_reference","media_type":"m","reference":null})",
       R"({"type":"file_reference","media_type":"m","reference":null})"},
      {R"({"type":"reasoning","text":"t"})", R"({"type":"reasoning","text":"t","signature":null})"},
      {R"(["reasoning","t","sig"])", R"({"type":"reasoning","text":"t","signature":"sig"})"},
      {R"({"type":"tool_call","tool_call_id":"c","tool_name":"n","input":null})",
       R"({"type":"tool_call","tool_call_id":"c","tool_name":"n","input":null})"},
      {R"({"type":"tool_call","input":{"b":1,"a":2.5},"tool_name":"n","tool_call_id":"c","thought_signature":"s"})",
       R"({"type":"tool_call","tool_call_id":"c","tool_name":"n","input":{"b":1,"a":2.5},"thought_signature":"s"})"},
      {R"({"type":"tool_result","tool_call_id":"c","output":{"ok":1},"is_error":false})",
       R"({"type":"tool_result","tool_call_id":"c","result":{"ok":1},"is_error":false})"},
      {R"(["tool_result","c",7,"n",null,true])",
       R"({"type":"tool_result","tool_call_id":"c","result":7,"tool_name":"n","preliminary":true})"},
  };
  for (const auto& c : cases) {
    // Both routes are held to one expected text, so a case belongs in this table only if they
    // agree on it.
    EXPECT_EQ(from_text(c.text), c.written) << c.text;
    EXPECT_EQ(from_value(c.text), c.written) << c.text;
  }
}

// A wrong kind is reported where it stands: "Text" ends at column 14. A wrong field value is
// reported at the end of the object: "aGk=" ends at column 30, but the error gives 48, the closing
// brace. Lengths in the array form leave out the kind, so ["text"] has length 0 and
// ["text","a",null,1] has length 3. A duplicate made through "output" is named `result` in either
// order.
TEST(ContentPart, TextReaderErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentPart at line 1 column 6"},
      {R"({"text":"a"})", "missing field `type` at line 1 column 12"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Text","text":"a"})",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `file_base64`, `file_url`, "
       "`file_reference`, `reasoning`, `tool_call`, `tool_result` at line 1 column 14"},
      {R"({"type":3,"data":"x","media_type":"m"})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"(["text"])", "invalid length 0, expected struct variant ContentPart::Text with 2 elements at line 1 column 8"},
      {R"(["text","a",null,1])", "invalid length 3, expected 2 elements in sequence at line 1 column 19"},
      {R"(["reasoning","t"])",
       "invalid length 1, expected struct variant ContentPart::Reasoning with 3 elements at line 1 column 17"},
      {R"({"type":"tool_result","tool_call_id":"c","result":1,"output":2})", "duplicate field `result` at line 1 column 63"},
      {R"({"type":"tool_result","output":2,"tool_call_id":"c","result":1})", "duplicate field `result` at line 1 column 63"},
      {R"({"type":"tool_result","tool_call_id":"c"})", "missing field `result` at line 1 column 41"},
      {R"({"type":"tool_call","tool_call_id":"c","tool_name":"n"})", "missing field `input` at line 1 column 55"},
      {R"({"type":"image","image":"aGk=","media_type":"m"})",
       "invalid type: string \"aGk=\", expected a sequence at line 1 column 48"},
      {R"({"type":"image","image":[1,256],"media_type":"m"})", "invalid value: integer `256`, expected u8 at line 1 column 49"},
      {R"({"type":"image","image":[1.0],"media_type":"m"})",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 47"},
      {R"({"type":"file_url","url":"u"})", "missing field `media_type` at line 1 column 29"},
      {R"({"type":"file"})", "missing field `data` at line 1 column 15"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"type":"tool_result","tool_call_id":"c","result":1,"is_error":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 69"},
      // An ignored member must still be well-formed.
      {R"({"type":"text","text":"a","x":"open)", "EOF while parsing a string at line 1 column 35"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text(c.text), c.error) << c.text;
}

TEST(ContentPart, ValueReaderTakesKindIndex) {
  // Kinds count from 0 in the order the unknown variant error lists them, so 3 is file_base64 and
  // 9 is one past tool_result at 8. The text reader refuses the same 3.
  EXPECT_EQ(from_value(R"({"type":3,"data":"x","media_type":"m"})"), R"({"type":"file_base64","data":"x","media_type":"m"})");
  EXPECT_EQ(from_value(R"([0,"a"])"), R"({"type":"text","text":"a"})");
  EXPECT_EQ(from_value(R"({"type":9,"text":"a"})"), "invalid value: integer `9`, expected variant index 0 <= i < 9");
  EXPECT_EQ(from_value(R"({"type":true,"text":"a"})"), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(from_value(R"(5)"), "invalid type: integer `5`, expected internally tagged enum ContentPart");
}

TEST(ContentPart, ValueFormMatchesText) {
  // The options have z before a, the tool result mixes a null result, a false and unset fields,
  // and the image bytes are the two ends of the u8 range. The texts match only if both writers
  // keep the same member order and leave out the same fields.
  const ContentPart parts[] = {
      ContentPart::Reasoning{"r", std::nullopt, Json::parse(R"({"z":1,"a":[1.5]})")},
      ContentPart::ToolResult{"c", Json(nullptr), "n", false, std::nullopt, true, std::nullopt},
      ContentPart::Image{{0, 255}, "image/png", std::nullopt},
  };
  for (const auto& p : parts) EXPECT_EQ(to_json_text(content_part_to_value(p)), written(p));
}

TEST(ContentPart, Equality) {
  auto call = [](const char* input) {
    return ContentPart(ContentPart::ToolCall{"c", "n", Json::parse(input), std::nullopt, std::nullopt});
  };
  auto text = [](std::optional<Json> options) { return ContentPart(ContentPart::Text{"t", std::move(options)}); };
  auto result = [](std::optional<bool> is_error) {
    return ContentPart(ContentPart::ToolResult{"c", 1, std::nullopt, is_error, std::nullopt, std::nullopt, std::nullopt});
  };
  // Member order does not matter, but the type of a number does: 1 and 1.0 differ.
  EXPECT_TRUE(content_part_eq(call(R"({"a":1,"b":[true,null]})"), call(R"({"b":[true,null],"a":1})")));
  EXPECT_FALSE(content_part_eq(call(R"({"a":1})"), call(R"({"a":1.0})")));
  EXPECT_FALSE(content_part_eq(call(R"({"a":1})"), call(R"({"a":1,"b":2})")));
  // Unset is a state of its own, equal neither to an empty object nor to false, so filling in
  // defaults before comparing would change these results.
  EXPECT_FALSE(content_part_eq(text(std::nullopt), text(Json::object())));
  EXPECT_FALSE(content_part_eq(result(std::nullopt), result(false)));
  EXPECT_FALSE(content_part_eq(text(std::nullopt), ContentPart::Reasoning{"t", std::nullopt, std::nullopt}));
  EXPECT_TRUE(content_parts_eq({}, {}));
  EXPECT_TRUE(content_parts_eq({text(std::nullopt), call("[1]")}, {text(std::nullopt), call("[1]")}));
  // The first elements match, so only the length tells these lists apart.
  EXPECT_FALSE(content_parts_eq({text(std::nullopt)}, {text(std::nullopt), text(std::nullopt)}));
}
