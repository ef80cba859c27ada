/*
 * Checks the ways a prompt is read and written. A caller's prompt is a string or a list of
 * messages; it is read from a JSON value, or directly from text when simple enough, and
 * standardize_prompt turns it into messages whose content is a list of parts. Messages already in
 * that form have their own reader, which works on text and reports line and column. The helpers
 * write each result back as JSON, or return the error's text, so that a test compares plain
 * strings.
 */
#include "core/model/prompt.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

// The standard form of a prompt text, written as the recordings keep it.
std::string standard(std::string_view prompt, std::optional<std::string> instructions = std::nullopt) {
  // An error text returned from here can never equal an expected array, so a failed read shows up
  // as a mismatch that says why.
  try {
    std::string out = "[";
    for (const auto& m : standardize_prompt(model_prompt_from_value(parse_json_value(prompt)), instructions)) {
      // `out` starts as "[", so a longer string means that a message has been written and a comma
      // is due. The serializer appends, which keeps what is there.
      if (out.size() > 1) out += ',';
      serialize_language_model_prompt_message(m, out);
    }
    return out + "]";
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

// Reads from the text itself, not from a parsed value, which is why its errors can give a line and
// column.
std::string prompt_message(std::string_view text) {
  try {
    std::string out;
    serialize_language_model_prompt_message(
        read_json_document(text, [](JsonReader& r) { return deserialize_language_model_prompt_message(r); }), out);
    return out;
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

// A prompt as JSON text again, to compare two readings of one text.
std::string prompt_written(const ModelPrompt& prompt) {
  std::string out;
  // A string prompt is written as a JSON string and a list as an array, so the two forms never
  // compare equal.
  if (const auto* text = std::get_if<std::string>(&prompt.value)) {
    append_json_string(out, *text);
    return out;
  }
  out = "[";
  for (const auto& m : std::get<std::vector<ModelMessage>>(prompt.value)) {
    if (out.size() > 1) out += ',';
    serialize_model_message(m, out);
  }
  return out + "]";
}

}  // namespace

// The direct reading takes only the usual texts, and reads them as the value
// reader does; it leaves every other text, valid or not, to that reader.
TEST(Prompt, PlainTextsReadDirectly) {
  // `plain` is false for whatever the direct reader leaves alone, which gives an empty optional
  // and not an error. Spaces, member order and escapes inside a string value are accepted. An
  // extra, repeated or missing member, a list of parts, the array form and an escape in a member's
  // name are not, though the value reader may take some of them.
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {R"("hi")", true},
      {" \t\"caf\\u00e9 \\\"x\\\"\\n\" \r\n", true},
      {R"([{"role":"user","content":"hi"}])", true},
      {R"([ {"content": "a", "role": "system"} , {"role":"assistant","content":""},{"role":"tool","content":"t"} ])", true},
      {"[]", false},
      {R"({"prompt":"hi"})", false},
      {R"([{"role":"user","content":"hi","name":"n"}])", false},
      {R"([{"role":"user","role":"assistant","content":"hi"}])", false},
      {R"([{"role":"user"}])", false},
      {R"([{"role":"User","content":"hi"}])", false},
      {R"([{"role":1,"content":"hi"}])", false},
      {R"([{"role":{"user":null},"content":"hi"}])", false},
      {R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])", false},
      {R"([{"rol\u0065":"user","content":"hi"}])", false},
      {R"([["user","hi"]])", false},
      {R"("hi" x)", false},
      {R"("unterminated)", false},
      {R"([{"role":"user","content":"hi"},])", false},
      {"hello", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto plain = read_text_only_prompt(c.text);
    ASSERT_EQ(plain.has_value(), c.plain) << c.text;
    // Only texts that were taken are compared, since the others include invalid JSON, on which the
    // value reader would throw.
    if (plain) {
      EXPECT_EQ(prompt_written(*plain), prompt_written(model_prompt_from_value(parse_json_value(c.text)))) << c.text;
    }
  }
}

TEST(Prompt, StandardForm) {
  // Missing instructions add nothing, but empty ones still make a system message with an empty
  // text. A string becomes one user message, and a string content becomes one text part. A role
  // may be a name, an index or an object with one member, so 1 is read as user. The unknown `name`
  // is dropped, while a missing signature is written as null.
  struct Case {
    const char* prompt;
    std::optional<std::string> instructions;
    const char* standard;
  } cases[] = {
      {R"("hi")", std::nullopt, R"([{"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}])"},
      {R"("hi")", "be brief",
       R"([{"role":"system","content":[{"type":"text","text":"be brief"}],"provider_options":null},)"
       R"({"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}])"},
      {"[]", std::nullopt, "[]"},
      {"[]", "", R"([{"role":"system","content":[{"type":"text","text":""}],"provider_options":null}])"},
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"r"}],"name":"ignored"}])", std::nullopt,
       R"([{"role":"assistant","content":[{"type":"reasoning","text":"r","signature":null}],"provider_options":null}])"},
      {R"([[1,"a"],{"role":{"tool":null},"content":[]},["assistant",[]]])", std::nullopt,
       R"([{"role":"user","content":[{"type":"text","text":"a"}],"provider_options":null},)"
       R"({"role":"tool","content":[],"provider_options":null},)"
       R"({"role":"assistant","content":[],"provider_options":null}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(standard(c.prompt, c.instructions), c.standard) << c.prompt;
}

// A failure names the message and the member at fault, what was found and
// what is allowed.
TEST(Prompt, FailuresNameTheirPlace) {
  // Messages and parts are counted from 0, so the second message is "message 1" and its second
  // part `content[1]`. There are four roles, which makes 4 the first index out of range. A prompt
  // that is neither a string nor a list has no message to name, so its error has no place in
  // front.
  struct Case {
    const char* prompt;
    const char* error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected a string or a list of messages"},
      {"null", "invalid type: null, expected a string or a list of messages"},
      {R"({"role":"user","content":"x"})", "invalid type: an object, expected a string or a list of messages"},
      {R"([{"role":"user","content":"a"},{"role":"bot","content":"b"}])",
       "message 1, member `role`: unknown value `bot`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"([{"role":4,"content":"a"}])", "message 0, member `role`: invalid value: integer `4`, expected an index from 0 to 3"},
      {R"([{"role":"user"}])", "message 0: missing field `content`"},
      {R"([{"content":"a"}])", "message 0: missing field `role`"},
      {R"([["assistant"]])", "message 0: invalid length 1, expected an array of 2 elements"},
      {R"([{"role":"user","content":{"text":"a"}}])",
       "message 0, member `content`: invalid type: an object, expected a string or a list of content parts"},
      {R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"txt","text":"b"}]}])",
       "message 0, member `content[1].type`: unknown value `txt`, expected one of `text`, `image`, `file`, "
       "`file_base64`, `file_url`, `file_reference`, `reasoning`, `tool_call`, `tool_result`"},
      {R"([{"role":"user","content":[{"type":"text"}]}])", "message 0, member `content[0]`: missing field `text`"},
      {R"(["hi"])",
       "message 0: invalid type: string \"hi\", expected a message object such as {\"role\": \"user\", \"content\": \"Hi\"}"},
  };
  for (const auto& c : cases) {
    try {
      model_prompt_from_value(parse_json_value(c.prompt));
      // Without this a prompt that is wrongly accepted would pass, because the only comparison is
      // in the catch.
      ADD_FAILURE() << c.prompt << " was read";
    } catch (const JsonReadError& e) {
      // The argument is the word put before the index in the error.
      EXPECT_EQ(e.located("message"), c.error) << c.prompt;
    }
  }
}

TEST(Prompt, PromptMessageFromText) {
  // This reader is stricter than the one for callers' prompts: a role given as the index 1 is
  // refused. `provider_options` may be left out of an object, but the array form needs all three
  // elements. The column is where reading stopped: for the repeated `role` it is 21, the closing
  // quote of the second name, and for a missing member it is the closing brace.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"(["user",[],null])", R"({"role":"user","content":[],"provider_options":null})"},
      {R"({"content":[["text","a"]],"role":{"system":null},"provider_options":{"k":[1]},"x":0})",
       R"({"role":"system","content":[{"type":"text","text":"a"}],"provider_options":{"k":[1]}})"},
      {R"(["user",[]])", "invalid length 2, expected struct LanguageModelPromptMessage with 3 elements at line 1 column 11"},
      {R"(["user",[],null,1])", "trailing characters at line 1 column 17"},
      {R"({"content":[]})", "missing field `role` at line 1 column 14"},
      {R"({"role":"user"})", "missing field `content` at line 1 column 15"},
      {R"({"role":"user","role":"user","content":[]})", "duplicate field `role` at line 1 column 21"},
      {R"({"role":1,"content":[]})", "expected value at line 1 column 9"},
      {R"({"role":"User","content":[]})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool` at line 1 column 14"},
      {R"("user")", "invalid type: string \"user\", expected struct LanguageModelPromptMessage at line 1 column 6"},
      {R"({"role":"user","content":[{"type":"text"}]})", "missing field `text` at line 1 column 41"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_message(c.text), c.result) << c.text;
}

TEST(Prompt, MessageWriters) {
  const LanguageModelPromptMessage m{Role::Tool, {ContentPart::Text{"a", std::nullopt}}, std::nullopt};
  std::string text;
  serialize_language_model_prompt_message(m, text);
  // The message can be written directly or by way of a JSON value, and both must give the same
  // text, including the order of members.
  EXPECT_EQ(to_json_text(language_model_prompt_message_to_value(m)), text);

  // Two strings, because the writer appends to the one it is given.
  std::string plain, parts;
  serialize_model_message({Role::Assistant, {std::string("hi")}}, plain);
  // Unlike the standard form, a caller's message keeps the shape of its content: a string stays a
  // string and a list stays a list. No null `provider_options` or signature is added.
  serialize_model_message({Role::User, {std::vector<ContentPart>{ContentPart::Text{"a", std::nullopt}}}}, parts);
  EXPECT_EQ(plain, R"({"role":"assistant","content":"hi"})");
  EXPECT_EQ(parts, R"({"role":"user","content":[{"type":"text","text":"a"}]})");
}
