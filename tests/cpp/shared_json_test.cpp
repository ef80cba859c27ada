/*
 * Checks that a JSON value held together with its text keeps the two in step, from the scan that
 * accepts compact text up to the usage object of an OpenAI answer. The scan is tried alone first,
 * then through the reader that depends on it, where a refusal must leave the value to be read
 * another way. The sharing tests look at how copies refer to one block and let it go. The last two
 * tests send usage objects through the whole response parser, with texts that fit and texts that
 * do not.
 */
#include "core/json/shared_json.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/wire_record.hpp"
#include "providers/openai/wire.hpp"

using namespace drelvo;
using core::Json;
using core::SharedJson;

namespace {

TEST(CompactValueSize, TakesOnlyTextTheWriterWouldWriteAlike) {
  struct Case {
    const char* text;
    // Length of the compact value at the start of the text, or 0 when it is refused. What follows
    // the value is not counted: {"a":1},"next":2} gives 7.
    std::size_t size;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[true,false,null]},"d":"x y"})", 45},
      {R"({"a":1},"next":2})", 7},
      {R"([])", 2},
      {R"({"a":18446744073709551})", 23},
      {R"({"a": 1})", 0},                     // white space
      {R"({"a":"line\nbreak"})", 0},          // an escape
      {"{\"a\":\"caf\xc3\xa9\"}", 0},         // not ASCII
      {R"({"a":1.5})", 0},                    // float
      {R"({"a":1e3})", 0},
      {R"({"a":-1})", 0},                     // signed
      {R"({"a":01})", 0},                     // leading zero
      {R"({"a":12345678901234567890})", 0},   // past 19 digits
      {R"({"a":tru})", 0},
      {R"({"a":1)", 0},                       // unfinished
      {R"(})", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::size_t size = core::compact_value_size(c.text);
    EXPECT_EQ(size, c.size) << c.text;
    // An accepted size is a promise that parsing just those bytes and writing the value again
    // gives the same bytes.
    if (size != 0) {
      const std::string_view taken = std::string_view(c.text).substr(0, size);
      EXPECT_EQ(core::to_json_text(core::parse_json_value(taken)), taken);
    }
  }
  // Nesting is accepted up to 32 levels: 32 opening and 32 closing brackets give 64, one level
  // more gives 0.
  EXPECT_EQ(core::compact_value_size(std::string(32, '[') + std::string(32, ']')), 64u);
  EXPECT_EQ(core::compact_value_size(std::string(33, '[') + std::string(33, ']')), 0u);
}

// A member kept with its raw text takes that text as it stands when
// compact_value_size takes all of it and it reads; otherwise the reader is
// left where it was, for the reading through a value.
TEST(CompactValueSize, RawMemberKeepsTextOnlyWhenCompact) {
  // The object is itself the first level, so levels - 1 arrays go inside it. The argument must be
  // at least 2, since 1 would leave the key without a value.
  const auto nested = [](std::size_t levels) {
    return R"({"k":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[true,false,null]},"d":"x y"})", true},
      {R"({})", true},
      {R"({"a":1234567890123456789})", true},
      {R"({"a":0,"b":[0,10]})", true},
      {nested(32), true},
      {nested(33), false},
      {R"({"a":12345678901234567890})", false},
      {R"({"a": 1})", false},
      {R"({"a" :1})", false},
      {R"({"a":1 })", false},
      {R"({"a":[1 ,2]})", false},
      {R"({"a":"line\nbreak"})", false},
      {R"({"\u0061":1})", false},
      {"{\"a\":\"caf\xc3\xa9\"}", false},
      {R"({"a":1.5})", false},
      {R"({"a":1e3})", false},
      {R"({"a":-1})", false},
      {R"({"a":-0})", false},
      {R"([])", false},  // not an object
      {R"({"a":1,"a":1})", false},  // written back, one key would be left
      {R"({"a":[1}])", false},  // not JSON at all
  };
  for (const auto& c : cases) {
    if (c.kept) {
      // Nothing is asked of the scan for refused texts, because it may accept them: [] has size 2
      // in the test above and is refused here only for not being an object.
      EXPECT_EQ(core::compact_value_size(c.text), c.text.size()) << c.text;
    }
    // The comma stands for the rest of a surrounding document; a kept text must stop the reader
    // right before it.
    const std::string doc = c.text + ",";
    core::JsonReader r(doc);
    providers::common::WithRaw<Json> out;
    EXPECT_EQ(providers::common::read_compact_with_raw(r, out), c.kept) << c.text;
    EXPECT_EQ(r.pos(), c.kept ? c.text.size() : 0u) << c.text;
    if (c.kept) {
      EXPECT_EQ(out.raw.text(), c.text);
    }
  }

  // The member's nesting counts against what is left of the document's
  // budget: 95 levels around one 32 deep fit it, 96 do not, whichever way it is read.
  for (const std::size_t outer : {95u, 96u}) {
    const std::string doc = std::string(outer, '[') + nested(32) + std::string(outer, ']');
    core::JsonReader r(doc);
    // Each enter() passes one opening bracket and uses one level of the budget, so the member is
    // tried at offset outer. In total 95 + 32 = 127 levels fit and 128 do not.
    for (std::size_t i = 0; i < outer; ++i) r.enter();
    providers::common::WithRaw<Json> out;
    EXPECT_EQ(providers::common::read_compact_with_raw(r, out), outer == 95) << outer;
    // After success only the outer closing brackets are left. nested(32) is 68 bytes long, so with
    // 95 levels the position is 95 + 68 = 163.
    EXPECT_EQ(r.pos(), outer == 95 ? doc.size() - outer : outer) << outer;
    if (outer == 96) {
      // The reading through a value has to refuse the depth too, or a member turned down above
      // would get in by the other road.
      EXPECT_THROW((void)r.read_value(), core::JsonReadError);
    }
  }
}

TEST(SharedJson, CopiesShareOneValueAndText) {
  const SharedJson a(Json::parse(R"({"z":1,"a":[2,"x"]})"));
  const SharedJson b = a;
  EXPECT_EQ(a.text(), R"({"z":1,"a":[2,"x"]})");
  // Comparing addresses shows that the copy shares storage; equal text alone would also hold for a
  // deep copy.
  EXPECT_EQ(a.text().data(), b.text().data());
  EXPECT_EQ(&*a, &*b);

  // Holding nothing is a state of its own: the text is empty, asking for the value throws, and it
  // does not equal even an empty object.
  const SharedJson absent;
  EXPECT_FALSE(absent);
  EXPECT_TRUE(absent.text().empty());
  EXPECT_THROW((void)absent.value(), std::bad_optional_access);
  EXPECT_FALSE(absent == Json::object());
  EXPECT_FALSE(SharedJson(std::optional<Json>{}));
}

// Copies count references to one block: whichever copy goes last frees it,
// once.
TEST(SharedJson, AssignmentsShareAndReleaseTheBlock) {
  SharedJson a = SharedJson::from_compact_text(R"({"a":1})");
  SharedJson b = SharedJson::from_compact_text("[2]");
  // b lets go of its own block here and joins a's, so the text must survive when a is emptied
  // next.
  b = a;
  EXPECT_EQ(b.text().data(), a.text().data());
  a = SharedJson();
  EXPECT_FALSE(a);
  EXPECT_EQ(b.text(), R"({"a":1})");
  // The reference makes this a self-assignment. Releasing the old block before taking the new one
  // would free the text b still needs.
  const SharedJson& same = b;
  b = same;
  EXPECT_EQ(b.text(), R"({"a":1})");
  // A move empties its source, but moving c into itself below must leave c as it was.
  SharedJson c = std::move(b);
  EXPECT_FALSE(b);
  SharedJson& also_c = c;
  c = std::move(also_c);
  EXPECT_EQ(c.text(), R"({"a":1})");
  // a and c share one block again, so giving c another value must not change what a reads.
  a = c;
  c = SharedJson::from_compact_text("3");
  EXPECT_EQ(a->at("a"), 1);
  EXPECT_EQ(*c, 3);

  // A lasting value outlives every copy and assignment of it.
  {
    // Leaving the scope destroys lasting and copy, and c is read only after that.
    const SharedJson lasting = SharedJson::lasting("[4]");
    SharedJson copy = lasting;
    copy = SharedJson();
    c = lasting;
  }
  EXPECT_EQ(c.text(), "[4]");
  EXPECT_EQ(*c, Json::array({4}));
}

TEST(SharedJson, ValueFromTextIsBuiltWhenAskedFor) {
  // Only text goes in, yet access and comparison must see the same JSON that parsing it gives.
  const SharedJson s = SharedJson::from_compact_text(R"({"prompt_tokens":3,"d":{"k":null}})");
  EXPECT_EQ(s->at("prompt_tokens"), 3);
  EXPECT_TRUE(s == Json::parse(R"({"prompt_tokens":3,"d":{"k":null}})"));

  std::string out;
  core::JsonWriter w(out);
  // An empty SharedJson is written as null, so its key stays in the object.
  w.begin_object().member("raw", s).member("absent", SharedJson()).end_object();
  EXPECT_EQ(out, R"({"raw":{"prompt_tokens":3,"d":{"k":null}},"absent":null})");
}

// A usage read from an answer's text holds the text the value would be
// written as, whichever road read it, and the same counts.
TEST(SharedJson, UsageReadFromAnswerTextKeepsItsWrittenForm) {
  const char* usages[] = {
      R"({"prompt_tokens":5,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":1,"audio_tokens":0}})",
      R"({ "prompt_tokens": 5, "completion_tokens": 2, "prompt_tokens_details": {"cached_tokens": 1} })",
      R"({"prompt_tokens":5,"completion_tokens":2,"cost":0.25,"note":"caf\u00e9"})",
      R"({"prompt_tokens":5,"completion_tokens":2,"extra":[-1,{"x":[]}]})",
      // Compact at first sight, not further on: read once more through a value.
      R"({"prompt_tokens":5, "completion_tokens":2})",
      R"({"prompt_tokens" :5,"completion_tokens":2})",
      R"({"prompt_tokens":5,"completion_tokens":2 })",
      R"({"prompt_tokens":5,"completion_tokens":2,"note":"a\/b"})",
      R"({"prompt_tokens":5,"completion_\u0074okens":2})",
      R"({"prompt_tokens":5,"completion_tokens":2,"n":-0,"f":1.50})",
      R"({"prompt_tokens":5,"completion_tokens":2,"prompt_tokens_details":{"cached_tokens":1,"x":"\u00e9"}})",
  };
  for (const char* usage : usages) {
    const std::string body =
        std::string(R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant"}}],"usage":)") + usage + "}";
    const auto response = providers::openai::parse_openai_chat_completion_response(body);
    ASSERT_TRUE(response.usage) << usage;
    // Expected is the parsed value written back, not the source text, so spaces between tokens
    // must be gone from raw.
    const Json expected = core::parse_json_value(usage);
    EXPECT_EQ(response.usage->raw.text(), core::to_json_text(expected)) << usage;
    EXPECT_TRUE(response.usage->raw == expected) << usage;
    EXPECT_EQ(response.usage->record.prompt_tokens, 5u) << usage;
    EXPECT_EQ(response.usage->record.completion_tokens, 2u) << usage;
  }
}

TEST(SharedJson, UsageThatDoesNotFitFailsAsBefore) {
  struct Case {
    const char* usage;
    const char* error;
  };
  // The last count is 2^32, one past the largest unsigned 32-bit number, and must be refused
  // rather than wrap to 0.
  const Case cases[] = {
      {R"({"prompt_tokens":5,"prompt_tokens":6})", "duplicate field `prompt_tokens`"},
      {R"({"prompt_tokens":"5"})", "invalid type"},
      {R"({"prompt_tokens":4294967296})", "invalid value"},
  };
  for (const auto& c : cases) {
    const std::string body =
        std::string(R"({"id":"c","model":"m","choices":[{"message":{"role":"assistant"}}],"usage":)") + c.usage + "}";
    try {
      (void)providers::openai::parse_openai_chat_completion_response(body);
      // Reached only if parsing accepts the usage. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << c.usage;
    } catch (const core::JsonReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.usage << ": " << e.what();
    }
  }
}

}  // namespace
