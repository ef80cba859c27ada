/*
 * Checks the readers that turn the JSON text of a chat response or a stream event into structs,
 * and the writer for a pair of token counts. Good input is parsed and its fields are examined; bad
 * input goes through read_failure, which gives "ok" or the error text. Most failure cases join one
 * faulty member with the small valid pieces kMessage and kUsage, so that just one thing is wrong.
 * Records are accepted as objects and as arrays read by position, and the tests fix the rules for
 * both.
 */
#include "providers/cohere/chat_wire.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "read_failure.hpp"

using namespace drelvo::providers::cohere;
using drelvo::core::Json;
using drelvo::core::to_json_text;

namespace {

// A bare member without braces or commas, holding the least a message needs: its role.
constexpr const char* kMessage = R"("message":{"role":"assistant"})";
constexpr const char* kUsage = R"("usage":{"tokens":{"input_tokens":1,"output_tokens":2}})";

// Adds the outer braces and nothing else; the caller must put the commas between members.
std::string response_with(const std::string& members) {
  return "{" + members + "}";
}

// Gives the error text of a failed read, or "ok" when the text was accepted, so tables can compare
// strings.
std::string response_failure(std::string_view text) { return read_failure(parse_cohere_chat_response, text); }
std::string event_failure(std::string_view text) { return read_failure(parse_cohere_stream_event, text); }

}  // namespace

TEST(CohereChatWire, FullResponse) {
  // Unknown members such as "extra" and "search_units" are skipped at any level. In the second
  // content item "type" comes after "text", so the reader cannot rely on seeing the tag first.
  const auto r = parse_cohere_chat_response(R"({"generation_id":"g","finish_reason":"COMPLETE","extra":[{"deep":1}],
      "message":{"role":"assistant","tool_plan":"plan","content":[{"type":"thinking","thinking":"t"},{"text":"x","type":"text","extra":{}}],
        "tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}],
        "citations":[{"start":0},"s",null]},
      "usage":{"billed_units":{"input_tokens":3,"output_tokens":4,"search_units":1},"tokens":{"input_tokens":10,"output_tokens":20}}})");
  EXPECT_EQ(r.generation_id, "g");
  EXPECT_EQ(r.finish_reason, "COMPLETE");
  // Has to hold before the at() calls below, which would throw on a shorter list.
  ASSERT_EQ(r.message.content->size(), 2u);
  EXPECT_EQ(std::get<ContentItem::Thinking>(r.message.content->at(0).value).thinking, "t");
  EXPECT_EQ(std::get<ContentItem::Text>(r.message.content->at(1).value).text, "x");
  EXPECT_EQ(r.message.tool_plan, "plan");
  EXPECT_EQ(r.message.tool_calls->at(0).function.arguments, "{}");
  // Citations are kept as plain JSON, so an object, a string and null can stand in the same list.
  EXPECT_EQ(to_json_text(Json(*r.message.citations)), R"([{"start":0},"s",null])");
  // Billed units (3 and 4) and tokens (10 and 20) have different values, so a mix-up of the two
  // records would show.
  EXPECT_EQ(r.usage->billed_units->output_tokens, 4u);
  EXPECT_EQ(r.usage->tokens->input_tokens, 10u);
}

TEST(CohereChatWire, AbsentAndNullOptionals) {
  auto r = parse_cohere_chat_response(response_with(std::string(R"("finish_reason":"x",)") + kMessage + "," + kUsage));
  // One check covers several optionals: it fails as soon as one of them is present.
  EXPECT_FALSE(r.generation_id || r.message.content || r.message.tool_calls || r.message.citations ||
               r.usage->billed_units);
  r = parse_cohere_chat_response(R"({"generation_id":null,"finish_reason":"x","message":{"role":"a","content":[],
      "citations":null},"usage":{"billed_units":null,"tokens":[1,2]}})");
  EXPECT_FALSE(r.generation_id || r.message.citations || r.usage->billed_units);
  // An empty list is not the same as null: content is present with no items, while the null
  // citations count as absent.
  EXPECT_TRUE(r.message.content && r.message.content->empty());

  // The array form: optional members may be left off the end.
  r = parse_cohere_chat_response(R"([null,["assistant"],"COMPLETE",[null,[1,2]]])");
  // Positions stand for generation_id, message, finish_reason, usage and id, in that order. Four
  // values are given, so id is the one left off; the inner [null,[1,2]] is a usage without billed
  // units and with 1 input and 2 output tokens.
  EXPECT_EQ(r.message.role, "assistant");
  EXPECT_EQ(r.usage->tokens->output_tokens, 2u);

  // Both names of the id: each is kept (the model takes "id").
  r = parse_cohere_chat_response(R"({"id":"a","generation_id":"b","finish_reason":"x",)" + std::string(kMessage) + "}");
  EXPECT_EQ(r.id, "a");
  EXPECT_EQ(r.generation_id, "b");
  // Usage may be left out, and so may its counts.
  EXPECT_FALSE(r.usage);
  r = parse_cohere_chat_response(R"({"finish_reason":"x","usage":{"billed_units":{"input_tokens":1}},)" +
                                 std::string(kMessage) + "}");
  EXPECT_EQ(r.usage->billed_units->input_tokens, 1u);
  // Presence is tracked for each count on its own: input_tokens was given, output_tokens was not.
  EXPECT_FALSE(r.usage->billed_units->output_tokens || r.usage->tokens);
}

TEST(CohereChatWire, ResponseFailures) {
  // Starts with a comma, so it can follow a first member directly.
  const std::string ok_tail = std::string(",") + kMessage + "," + kUsage;
  struct Case {
    std::string text;
    const char* message;
  };
  // A repeated member is an error even if its first value was null, as with generation_id. The
  // array ["g"] is too short because the message is required, and a sixth element is too many. The
  // run of 130 open brackets must fail on depth before the reader notices that the text simply
  // ends.
  const Case cases[] = {
      {response_with(R"("finish_reason":null)" + ok_tail), "invalid type: null, expected a string at *"},
      {response_with(std::string(R"("finish_reason":"x",)") + kUsage + R"(,"message":{})"),
       "missing field `role` at *"},
      {response_with(R"("finish_reason":"x","finish_reason":"y")" + ok_tail), "duplicate field `finish_reason` at *"},
      {response_with(R"("generation_id":null,"generation_id":null,"finish_reason":"x")" + ok_tail),
       "duplicate field `generation_id` at *"},
      {response_with(std::string(R"("finish_reason":"x",)") + kMessage + R"(,"usage":{"tokens":[1,12.5]})"),
       "invalid type: floating point `12.5`, expected u32 at *"},
      {response_with(std::string(R"("finish_reason":"x",)") + kMessage + R"(,"usage":{"tokens":[-1,2]})"),
       "invalid value: integer `-1`, expected u32 at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","content":[{"type":"image","text":"x"}]})" +
                     std::string(",") + kUsage),
       "unknown variant `image`, expected `text` or `thinking` at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","content":[{"type":1}]})" + std::string(",") + kUsage),
       "invalid type: integer `1`, expected variant identifier at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","content":[{"text":"x"}]})" + std::string(",") + kUsage),
       "missing field `type` at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","content":["x"]})" + std::string(",") + kUsage),
       "invalid type: string \"x\", expected internally tagged enum ContentItem at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","content":[{"type":"thinking","text":"x"}]})" +
                     std::string(",") + kUsage),
       "missing field `thinking` at *"},
      {response_with(R"("finish_reason":"x","message":{"role":"a","tool_calls":[{"id":"c","function":{"name":"f","arguments":{}}}]})" +
                     std::string(",") + kUsage),
       "invalid type: map, expected a string at *"},
      {R"(["g"])", "invalid length 1, expected struct ChatResponse with 5 elements at *"},
      {R"([null,["a"],"x",[null,[1,2]],"id",5])", "trailing characters at *"},
      {response_with(R"("id":"a","id":"b","finish_reason":"x")" + ok_tail), "duplicate field `id` at *"},
      {"", "EOF while parsing a value at *"},
      {"{} x", "*"},
      {R"({"message":{"role":"a","citations":)" + std::string(130, '['), "recursion limit exceeded at *"},
  };
  for (const auto& c : cases) {
    const std::string got = response_failure(c.text);
    // Needed for the pattern "*" alone: its empty beginning matches any result, so this line is
    // what proves the text was refused.
    EXPECT_NE(got, "ok") << c.text;
    const std::string_view pattern = c.message;
    const auto star = pattern.find('*');
    // Compares the part before the star; the position that follows in the message is left open.
    EXPECT_EQ(got.substr(0, star), pattern.substr(0, star)) << c.text << " -> " << got;
  }
}

// Members nobody reads are skipped without recursion, however deep; what
// is kept counts against the nesting budget.
TEST(CohereChatWire, NestingBudget) {
  // Deep enough that a reader calling itself once per level would run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto r = parse_cohere_chat_response(R"({"skipped":)" + deep +
                                            R"(,"finish_reason":"x","message":{"role":"a"},"usage":{"tokens":[1,2]}})");
  EXPECT_EQ(r.finish_reason, "x");
  // Puts the given number of lists inside citations, a member that is kept. The brackets are
  // balanced, so depth is the one thing that can make the text fail.
  const auto nested = [](int levels) {
    return R"({"finish_reason":"x","usage":{"tokens":[1,2]},"message":{"role":"a","citations":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  EXPECT_EQ(response_failure(nested(125)), "ok");  // with the response, the message and the list: 127 levels
  // One level more makes 128, which is refused, so the limit lies exactly between the two calls.
  EXPECT_EQ(response_failure(nested(126)).substr(0, 24), "recursion limit exceeded");
  // The same skipping rule holds for stream events.
  EXPECT_EQ(read_failure(parse_cohere_stream_event, R"({"type":"x","skipped":)" + deep + "}"), "ok");
}

TEST(CohereChatWire, ContentItemForms) {
  // The array form of an item has its tag first and the text second, and may be mixed with the
  // object form in one list.
  const auto r = parse_cohere_chat_response(
      R"({"finish_reason":"x","message":{"role":"a","content":[["text","a"],{"text":"b","type":"text"}]},"usage":{"tokens":[1,2]}})");
  EXPECT_EQ(std::get<ContentItem::Text>(r.message.content->at(0).value).text, "a");
  EXPECT_EQ(std::get<ContentItem::Text>(r.message.content->at(1).value).text, "b");
  // A surplus element in the array form is an error, unlike an unknown member in the object form,
  // which is skipped.
  EXPECT_NE(response_failure(
                R"({"finish_reason":"x","message":{"role":"a","content":[["text","a","b"]]},"usage":{"tokens":[1,2]}})"),
            "ok");
}

TEST(CohereChatWire, StreamEvents) {
  // The type is the one required member of an event.
  auto e = parse_cohere_stream_event(R"({"type":"content-delta"})");
  EXPECT_EQ(e.type, "content-delta");
  EXPECT_FALSE(e.index || e.id || e.delta);

  e = parse_cohere_stream_event(
      R"({"type":"message-end","index":4294967295,"delta":{"finish_reason":"COMPLETE","usage":{"billed_units":{"bad":[]},"tokens":{"input_tokens":1,"output_tokens":2}}}})");
  // 4294967295 is the largest 32-bit unsigned value and still reads; 4294967296 is refused further
  // down.
  EXPECT_EQ(e.index, 4294967295u);
  EXPECT_EQ(e.delta->finish_reason, "COMPLETE");
  EXPECT_EQ(e.delta->usage->tokens->output_tokens, 2u);

  // In an event, content and tool_calls stay plain JSON of whatever shape arrives, here a string
  // and a list of numbers. The typed items of a full response do not apply, and the role may be
  // missing.
  e = parse_cohere_stream_event(R"({"type":"x","delta":{"finish_reason":null,"message":{"content":"s","tool_calls":[1]}}})");
  EXPECT_FALSE(e.delta->finish_reason);
  EXPECT_FALSE(e.delta->message->role);
  EXPECT_EQ(*e.delta->message->content, Json("s"));
  EXPECT_EQ(to_json_text(*e.delta->message->tool_calls), "[1]");
  e = parse_cohere_stream_event(R"({"type":"x","delta":{"message":{"content":{"text":"t"}}}})");
  EXPECT_EQ(to_json_text(*e.delta->message->content), R"({"text":"t"})");

  EXPECT_EQ(event_failure(R"({"index":1})").substr(0, 20), "missing field `type`");
  EXPECT_EQ(event_failure(R"({"type":"x","index":-1})").substr(0, 32), "invalid value: integer `-1`, exp");
  EXPECT_EQ(event_failure(R"({"type":"x","index":4294967296})").substr(0, 45),
            "invalid value: integer `4294967296`, expected");
  // One text holds one event; a second object after it is an error, not a second event.
  EXPECT_EQ(event_failure(R"({"type":"x"} {"type":"y"})").substr(0, 19), "trailing characters");
  // A usage without counts reads; the counts are absent.
  EXPECT_FALSE(parse_cohere_stream_event(R"({"type":"x","delta":{"usage":{}}})").delta->usage->tokens);
}

TEST(CohereChatWire, TokenPairWriter) {
  // Text comparison fixes the member order: input before output.
  EXPECT_EQ(to_json_text(serialize_token_pair(TokenPair{3, 5})), R"({"input_tokens":3,"output_tokens":5})");
}
