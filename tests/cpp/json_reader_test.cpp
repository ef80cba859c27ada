/*
 * Pins what the JSON reader accepts, what it builds and the exact text and position of its errors.
 * Three small records, described by field tables, stand in for real ones: Sample has optional
 * members, Defaults has members with fallbacks and Required has members that must be there.
 * Helpers turn a reading into its error text or "ok", so that one table can hold accepted and
 * refused documents. Ordinary documents and service documents are read by separate entry points,
 * which differ in how they treat repeated keys.
 */
#include "core/json/json_reader.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

// A small record with every kind of member, read through the field table.
enum class Mode { BestEffort, FailFast };
constexpr std::string_view kModeNames[] = {"best_effort", "fail_fast"};
// The index of the matched name is cast straight to the enum, so kModeNames must stay in the order
// of the enumerators: "fail_fast" is at 1, which is FailFast. The 2 is the number of names and
// must grow with them.
void read_json(JsonReader& r, Mode& m) { m = static_cast<Mode>(r.read_unit_enum(kModeNames, 2)); }
void from_json_value(const Json&, Mode&) {}

struct Sample {
  std::optional<std::string> name;
  std::optional<std::uint32_t> count;
  std::optional<std::vector<double>> weights;
  std::optional<StringMap<std::string>> headers;
};
// The order of the table is also the order of elements when the record is written as an array, so
// moving a line changes what such documents mean. All four are optional: absent and null both
// leave a member empty.
constexpr FieldInfo kSampleFields[] = {
    optional<&Sample::name>("name"),
    optional<&Sample::count>("count"),
    optional<&Sample::weights>("weights"),
    optional<&Sample::headers>("headers"),
};
// The name is printed as it stands in errors, as in "expected struct Sample with 4 elements".
constexpr RecordInfo kSample{"struct Sample", kSampleFields};
void read_json(JsonReader& r, Sample& s) { read_record(r, &s, kSample); }

struct Defaults {
  std::string id;
  bool flag = false;
  Mode mode = Mode::BestEffort;
};
// The functions get the record as a bare pointer, so the cast must name the type this table
// describes. Their values differ from the struct's own initialisers ("" and false), which shows
// that an absent member gets its value from here.
constexpr FieldInfo kDefaultsFields[] = {
    defaulted<&Defaults::id>("id", [](void* o) { static_cast<Defaults*>(o)->id = "moa"; }),
    defaulted<&Defaults::flag>("flag", [](void* o) { static_cast<Defaults*>(o)->flag = true; }),
    defaulted<&Defaults::mode>("mode"),
};
constexpr RecordInfo kDefaults{"struct Defaults", kDefaultsFields};
void read_json(JsonReader& r, Defaults& s) { read_record(r, &s, kDefaults); }

struct Required {
  std::string id;
  Json input;
};
// Required means present, not non-null: input is a Json and takes null as a value, while id must
// be a string.
constexpr FieldInfo kRequiredFields[] = {required<&Required::id>("id"), required<&Required::input>("input")};
constexpr RecordInfo kRequiredRecord{"struct Required", kRequiredFields};
void read_json(JsonReader& r, Required& s) { read_record(r, &s, kRequiredRecord); }

// Gives the error's text, or "ok" when the whole text reads as T. An exception of another type is
// not caught here and fails the test that called it.
template <class T>
std::string read_error(std::string_view text) {
  try {
    read_document<T>(text);
  } catch (const JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

// Does the same for a plain value, with no record or field table involved.
std::string value_error(std::string_view text) {
  try {
    parse_json_value(text);
  } catch (const JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

}  // namespace

TEST(JsonReader, DocumentBoundaries) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}\n\t  ", "ok"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\n\"a\":1,\n}", "trailing comma at line 3 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"",
       "unpaired surrogate `\\ud800` in string: a high surrogate must be followed by an escaped low one at line 1 "
       "column 8"},
      {"\"a\\ud83d\\n\"",
       "unpaired surrogate `\\ud83d` in string: a high surrogate must be followed by an escaped low one at line 1 "
       "column 10"},
      {"\"\\ud800\\u0041\"",
       "unpaired surrogate `\\ud800` in string: a high surrogate must be followed by an escaped low one at line 1 "
       "column 13"},
      {"\"\\udc00\"", "unpaired surrogate `\\udc00` in string: a low surrogate must follow a high one at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

TEST(JsonReader, ValuesKeepNumberKindsAndOrder) {
  const Json v = parse_json_value(R"({"b":1,"a":-2,"c":1.0,"d":18446744073709551616,"e":-0,"b":3})");
  // The repeated "b" keeps its first place but takes the last value. 18446744073709551616 is 2^64,
  // one too big for an unsigned integer, so it becomes a double, and -0 becomes a float because an
  // integer would lose its sign.
  EXPECT_EQ(to_json_text(v), R"({"b":3,"a":-2,"c":1.0,"d":1.8446744073709552e19,"e":-0.0})");
  EXPECT_TRUE(v["b"].is_number_unsigned());
  // nlohmann also answers true here for unsigned numbers, so "b" is checked with the narrower
  // question.
  EXPECT_TRUE(v["a"].is_number_integer());
  EXPECT_TRUE(v["c"].is_number_float());
  // The surrogate pair joins into one character, the escaped slash comes back bare, and the
  // backspace is escaped again on writing.
  EXPECT_EQ(to_json_text(parse_json_value(R"("\u00e9\ud83d\ude00\/\b")")), "\"é😀/\\b\"");
  // A number too small for a double becomes 0, whereas one too large, 1e400 above, is an error.
  EXPECT_EQ(parse_json_value("1e-400").get<double>(), 0.0);
}

TEST(JsonReader, NestingBudget) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(value_error(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // The limit is met on opening the 128th level, at column 128, before its content is looked at;
  // 127 levels still pass.
  EXPECT_EQ(value_error(deep), "recursion limit exceeded at line 1 column 128");
  // Unknown members are skipped at any depth, without recursion.
  const std::string skipped =
      R"({"unknown":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"name":"x"})";
  EXPECT_EQ(read_document<Sample>(skipped).name, "x");
  EXPECT_EQ(read_error<Sample>(R"({"unknown":"abc)"), "EOF while parsing a string at line 1 column 15");
  // Skipped values are still checked, but with messages of their own: [1,] is "expected value"
  // here and "trailing comma" when the value is kept.
  EXPECT_EQ(read_error<Sample>(R"({"unknown":[1,]})"), "expected value at line 1 column 15");
  EXPECT_EQ(read_error<Sample>(R"({"unknown":{"a":1,}})"), "key must be a string at line 1 column 19");
  EXPECT_EQ(read_error<Sample>(R"({"unknown":[1 2]})"), "expected `,` or `]` at line 1 column 15");
}

// A service's documents refuse a repeated key wherever it stands: among a
// record's members (named or not), in a value kept whole, in a value
// skipped, in a map. Other documents keep the last value.
TEST(JsonReader, ServiceDocumentsRefuseRepeatedKeys) {
  // Reads text as a service's document, where a repeated key is an error, and returns the error's
  // text or "ok".
  auto service_error = [](std::string_view text) -> std::string {
    try {
      read_service_record<Required>(text);
    } catch (const JsonReadError& e) {
      return e.display();
    }
    return "ok";
  };
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"id":"a","input":1,"x":1,"x":2})", "duplicate field `x` at line 1 column 29"},
      {R"({"id":"a","input":{"k":1,"k":1}})", "duplicate field `k` at line 1 column 30"},
      {R"({"id":"a","input":1,"x":[{"k":1,"\u006b":2}]})", "duplicate field `k` at line 1 column 40"},
      {R"({"id":"a","input":1,"x":{"k":{"k":1},"j":{"k":1}}})", "ok"},
      {R"({"id":"a","input":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_error(c.text), c.error) << c.text;
  // Many keys, then one repeated.
  std::string many = R"({"id":"a","input":1)";
  for (int i = 0; i < 40; ++i) many += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(service_error(many + "}"), "ok");
  // Finding the text at position 0 is a prefix test; it leaves out the column, which depends on
  // the length of the generated text. One early and one late key are repeated.
  EXPECT_EQ(service_error(many + R"(,"k7":0})").rfind("duplicate field `k7`", 0), 0u);
  EXPECT_EQ(service_error(many + R"(,"k35":0})").rfind("duplicate field `k35`", 0), 0u);
  // Past the first few kept in place, before the index; and a key copied
  // because it was written with an escape.
  std::string some = R"({"id":"a","input":1)";
  for (int i = 0; i < 20; ++i) some += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  EXPECT_EQ(service_error(some + R"(,"k15":0})").rfind("duplicate field `k15`", 0), 0u);
  EXPECT_EQ(service_error(some + R"(,"\u006b18":0})").rfind("duplicate field `k18`", 0), 0u);
  // Here the escaped spelling comes first and the plain one repeats it, the reverse of the case
  // above.
  EXPECT_EQ(service_error(R"({"id":"a","input":1,"\u0078":1,"x":2})").rfind("duplicate field `x`", 0), 0u);
  // The repeated key is inside a map member, so the rule must also reach maps read within a
  // record.
  EXPECT_THROW(read_service_document(R"({"headers":{"a":"1","a":"2"}})",
                                     [](JsonReader& r) {
                                       Sample s;
                                       read_json(r, s);
                                       return s;
                                     }),
               JsonReadError);
  EXPECT_THROW(parse_service_value(R"([{"a":1,"a":2}])"), JsonReadError);
  EXPECT_EQ(parse_json_value(R"({"a":1,"a":2})").at("a"), 2);
  // An ordinary document may repeat a member the record does not name. A named one is refused
  // there too, as the record rules below show.
  EXPECT_EQ(read_document<Required>(R"({"id":"a","input":1,"x":1,"x":2})").id, "a");
}

// No clock is read: comparing each new key with all earlier ones would take about 200000 * 200000
// / 2, or 20 billion, comparisons, and the test would become very slow. The last member repeats an
// early key, so that replacing is covered at this size as well.
TEST(JsonReader, ManyKeysStayLinear) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += ",\"k5\":\"again\"}";
  const Json v = parse_json_value(text);
  // The repeated "k5" replaced a value and added no entry, and the first entry is still "k0".
  ASSERT_EQ(v.size(), 200000u);
  EXPECT_EQ(v.begin().value(), 0);
  EXPECT_EQ(v["k5"], "again");
}

TEST(JsonReader, RecordRules) {
  // A null still counts as the member having been given, so a second "name" after it is a
  // duplicate. Positional records need exactly four elements: the fifth is refused at its first
  // byte, column 22. The u32 bound is tested on both sides, 4294967295 and 4294967296, and a wrong
  // number is reported at its last digit. Names must match whole: "names", "nam" and "" are
  // unknown members and are skipped.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"zzz":{"a":[1,{"b":null}]}})", "ok"},
      {R"({"name":null,"name":"x"})", "duplicate field `name` at line 1 column 19"},
      {R"([null,null,null,null])", "ok"},
      {R"([null,null,null])", "invalid length 3, expected struct Sample with 4 elements at line 1 column 16"},
      {R"([null,null,null,null,null])", "trailing characters at line 1 column 22"},
      {R"([null,null,null,null,])", "trailing comma at line 1 column 22"},
      {R"([null,null,null,null)", "EOF while parsing a list at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"count":3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 12"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"count":4294967295})", "ok"},
      {R"({"weights":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"weights":[2, 0.5, true]})", "invalid type: boolean `true`, expected f64 at line 1 column 24"},
      {R"({"headers":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"name":nul})", "expected ident at line 1 column 12"},
      // Keys are matched where they stand only when written as the name is.
      {R"({"\u006eame":"x"})", "ok"},
      {R"({"name":"x","\u006eame":"y"})", "duplicate field `name` at line 1 column 23"},
      {R"({"names":1,"nam":2,"":3})", "ok"},
      {R"({"count" : 7 , "name" : "x" })", "ok"},
      {R"({"name)", "EOF while parsing a string at line 1 column 6"},
      {R"({"name")", "EOF while parsing an object at line 1 column 7"},
      {R"({"count":7,})", "trailing comma at line 1 column 12"},
      // Small integers are read at once; the rest fail as ever.
      {R"({"count":01})", "invalid number at line 1 column 11"},
      {R"({"count":0})", "ok"},
      {R"({"count":1234567890123456789})", "invalid value: integer `1234567890123456789`, expected u32 at line 1 column 28"},
      {R"({"count":12345678901234567890})", "invalid value: integer `12345678901234567890`, expected u32 at line 1 column 29"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.error) << c.text;

  const Sample s = read_document<Sample>(R"({"weights":[2,0.5],"headers":{"a":"1","b":"2","a":"3"}})");
  ASSERT_TRUE(s.weights);
  // The integer 2 is accepted where a double is wanted.
  EXPECT_EQ(*s.weights, (std::vector<double>{2.0, 0.5}));
  ASSERT_TRUE(s.headers);
  // A repeated key in a map keeps one entry with the last value, since this is an ordinary
  // document.
  EXPECT_EQ(s.headers->size(), 2u);
  EXPECT_EQ(*s.headers->find("a"), "3");
}

TEST(JsonReader, RequiredAndDefaultMembers) {
  // A missing member is known only once the object ends, so the error is at the closing brace,
  // column 10.
  EXPECT_EQ(read_error<Required>(R"({"id":"x"})"), "missing field `input` at line 1 column 10");
  EXPECT_EQ(read_error<Required>(R"({"input":null})"), "missing field `id` at line 1 column 14");
  EXPECT_EQ(read_error<Required>(R"({"id":null,"input":1})"), "invalid type: null, expected a string at line 1 column 10");
  EXPECT_TRUE(read_document<Required>(R"({"id":"x","input":null})").input.is_null());

  // Members with defaults may be left off the end of an array, so even an empty one is complete;
  // Sample's optional members may not.
  const Defaults d = read_document<Defaults>("[]");
  EXPECT_EQ(d.id, "moa");
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(read_document<Defaults>(R"(["x"])").id, "x");
  // Only absence brings in the default: an explicit null is read as a value and refused for a
  // boolean.
  EXPECT_EQ(read_error<Defaults>(R"({"flag":null})"), "invalid type: null, expected a boolean at line 1 column 12");
  // A unit enum may also be written as an object whose one key is the name and whose value is
  // null.
  EXPECT_EQ(read_document<Defaults>(R"({"mode":{"fail_fast":null}})").mode, Mode::FailFast);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"mode":"fast"})", "unknown variant `fast`, expected `best_effort` or `fail_fast` at line 1 column 14"},
      {R"({"mode":1})", "expected value at line 1 column 9"},
      {R"({"mode":null})", "expected value at line 1 column 9"},
      {R"({"mode":{}})", "expected value at line 1 column 10"},
      {R"({"mode":{"fail_fast":1}})", "invalid type: integer `1`, expected unit at line 1 column 22"},
      {R"({"mode":{"fail_fast":null,"x":null}})", "expected value at line 1 column 25"},
  };
  // The object form needs exactly one key: {} fails at its closing brace, and a second key fails
  // at column 25, the end of the first value.
  for (const auto& c : cases) EXPECT_EQ(read_error<Defaults>(c.text), c.error) << c.text;
}

TEST(JsonReader, ExpectedNames) {
  const std::string_view one[] = {"a"};
  const std::string_view three[] = {"a", "b", "c"};
  // One name stands alone and three become a list; the form for two, joined by "or", appears in
  // the Mode errors above.
  EXPECT_EQ(expected_names(one, 1), "`a`");
  EXPECT_EQ(expected_names(three, 3), "one of `a`, `b`, `c`");
}

TEST(JsonReader, AcceptsEveryValidDocument) {
  const char* valid[] = {
      "0", "-0", "1e5", "1E+5", "1.5e-3", "-12.25", "123456789012345678901234567890", "true", "false", "null",
      "\"\"", "\"\\u0000\"", "[]", "{}", "[[],{}]", " \r\n\t[ 1 , 2 ]\r\n",
      R"({"a":{"b":[true,false,null,"\"\\\/\b\f\n\r\t\u00FF"]}})",
  };
  for (const char* t : valid) EXPECT_EQ(value_error(t), "ok") << t;
  const char* invalid[] = {"[", "]", "{\"a\"}", "[1,,2]", "'a'", "tru", "NaN", "Infinity", "0x10", ".5", "1.5.", "\"\t\"",
                           "/* */1", "[1]]"};
  // Only refusal is checked here, not the message. The last text but two has a raw tab inside a
  // string, which is refused although tabs between values are fine.
  for (const char* t : invalid) EXPECT_NE(value_error(t), "ok") << t;
}

TEST(JsonReader, StringListDocument) {
  // Empty strings are kept as elements.
  EXPECT_EQ(parse_string_list(R"(["a","",  "c"])"), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(parse_string_list("[]").empty());
  auto error = [](std::string_view text) {
    try {
      parse_string_list(text);
    } catch (const JsonReadError& e) {
      return e.display();
    }
    return std::string("ok");
  };
  // One element of the wrong type fails the whole list, at its own column.
  EXPECT_EQ(error(R"(["a",1])"), "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(error(R"({"a":"b"})"), "invalid type: map, expected a sequence at line 1 column 1");
}
