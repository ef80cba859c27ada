/*
 * Checks how prompts turn into xAI chat messages. A prompt is written as JSON, parsed into prompt
 * messages and converted, and the outcome is flattened to one string that holds the messages and
 * warnings or the error. The tables can therefore compare successes, dropped parts and failures in
 * the same way. The first test covers the roles, the second the file and image parts of a user
 * message.
 */
#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/xai/convert.hpp"

using namespace drelvo::providers::xai;
using drelvo::core::CoreError;
using drelvo::core::Json;
using drelvo::core::LanguageModelPromptMessage;

namespace {

// The converted messages as compact JSON, or the error's display text; the
// features of the warnings follow after " | ".
std::string xai_messages_of(const char* prompt_json) {
  // Parsing stays outside the `try`, so a malformed table row fails the test with its own
  // exception and is never compared as if the converter had refused it.
  std::vector<LanguageModelPromptMessage> prompt;
  for (const auto& m : drelvo::core::parse_json_value(prompt_json)) {
    LanguageModelPromptMessage message;
    from_json_value(m, message);
    prompt.push_back(std::move(message));
  }
  try {
    Json out = Json::array();
    std::vector<drelvo::core::Warning> warnings;
    // The warnings are collected in the same pass as the messages. If the conversion throws,
    // neither is reported and the error's text is the whole result.
    for (auto& m : convert_xai_messages(prompt, warnings)) out.push_back(std::move(m));
    std::string text = drelvo::core::to_json_text(out);
    for (const auto& w : warnings)
      text += " | " + std::get<drelvo::core::Warning::Unsupported>(w.value).feature;
    return text;
  } catch (const CoreError& e) {
    return e.display();
  }
}

// The "content" of a user message holding the one part `part_json`.
std::string xai_user_content(const std::string& part_json) {
  // The part is wrapped in a one-message prompt, so a row needs to spell out just the part under
  // test.
  const std::string prompt = R"([{"role":"user","content":[)" + part_json + "]}]";
  std::string out = xai_messages_of(prompt.c_str());
  const std::string head = R"([{"role":"user","content":)";
  // Cuts the fixed head and the closing "}]" off the output: `[{"role":"user","content":"hi"}]`
  // gives `"hi"`. An error text lacks the head and is returned whole. The two-character cut fits
  // only output without warnings, since those would follow the brackets.
  if (out.starts_with(head)) return out.substr(head.size(), out.size() - head.size() - 2);
  return out;
}

}  // namespace

// A lone user text becomes a plain string, while no parts or several stay an array. An assistant's
// reasoning and files vanish without a warning, unlike the parts a user message drops. Tool input
// is sent as JSON text, so null becomes `{}` and the string s becomes `"s"` with its quotes. A
// tool message yields one message per result, a string result going out unquoted, and an empty one
// yields none.
TEST(XaiMessages, Roles) {
  struct Case {
    const char* prompt;
    // The exact output of `xai_messages_of`, so warnings are part of the comparison and an
    // unexpected one fails the row.
    const char* messages;
  } cases[] = {
      // A system message is one string: its texts a paragraph each.
      {R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":" "},{"type":"text","text":"b"}]}])",
       R"([{"role":"system","content":"a\n\nb"}])"},
      {R"([{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"}]}])",
       R"([{"role":"system","content":""}])"},
      {R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])", R"([{"role":"user","content":"hi"}])"},
      {R"([{"role":"user","content":[]}])", R"([{"role":"user","content":[]}])"},
      {R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])"},
      // what a user message cannot carry is left out with a warning, never sent as null
      {R"([{"role":"user","content":[{"type":"reasoning","text":"r"},{"type":"text","text":"t"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"t"}]}] | reasoning part)"},
      {R"([{"role":"user","content":[{"type":"tool_call","tool_call_id":"t","tool_name":"f","input":{}},
           {"type":"tool_result","tool_call_id":"t","tool_name":"f","result":1}]}])",
       R"([{"role":"user","content":[]}] | tool_call part | tool_result part)"},
      {R"([{"role":"assistant","content":[{"type":"reasoning","text":"r"},{"type":"text","text":"x"},
           {"type":"file_url","url":"https://x/d.pdf","media_type":"application/pdf"}]}])",
       R"([{"role":"assistant","content":"x"}])"},
      {R"([{"role":"assistant","content":[{"type":"tool_call","tool_call_id":"t1","tool_name":"f","input":null},
           {"type":"tool_call","tool_call_id":"t2","tool_name":"g","input":{"a":[1, 2]}},
           {"type":"tool_call","tool_call_id":"t3","tool_name":"h","input":"s"}]}])",
       R"([{"role":"assistant","content":"","tool_calls":[)"
       R"({"id":"t1","type":"function","function":{"name":"f","arguments":"{}"}},)"
       R"({"id":"t2","type":"function","function":{"name":"g","arguments":"{\"a\":[1,2]}"}},)"
       R"({"id":"t3","type":"function","function":{"name":"h","arguments":"\"s\""}}]}])"},
      {R"([{"role":"tool","content":[{"type":"tool_result","tool_call_id":"a","tool_name":"f","result":"plain"},
           {"type":"text","text":"ignored"},
           {"type":"tool_result","tool_call_id":"b","tool_name":"f","result":{"x":null}}]},
          {"role":"tool","content":[]}])",
       R"([{"role":"tool","tool_call_id":"a","content":"plain"},{"role":"tool","tool_call_id":"b","content":"{\"x\":null}"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(xai_messages_of(c.prompt), c.messages) << c.prompt;
}

TEST(XaiMessages, UserFiles) {
  struct Case {
    const char* part;
    // Either the content array or the error's text. A file reference is looked up under `xai`, a
    // number there being turned into a string (42 gives `"42"`), and a missing entry produces an
    // error that names the providers present.
    const char* content;
  } cases[] = {
      {R"({"type":"image","image":[1,2,3],"media_type":"image/png"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,AQID"}}])"},
      {R"({"type":"file","data":[1,2],"media_type":"image/gif"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/gif;base64,AQI="}}])"},
      {R"({"type":"file_base64","data":"/9j/x","media_type":"image/*"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/x"}}])"},
      {R"({"type":"file_base64","data":"R0lGODx","media_type":"image/*"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/gif;base64,R0lGODx"}}])"},
      {R"({"type":"file_base64","data":"UklGRx","media_type":"image"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/webp;base64,UklGRx"}}])"},
      {R"({"type":"file_base64","data":"abc","media_type":"image/*"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,abc"}}])"},
      {R"({"type":"file_base64","data":"/9j/x","media_type":"image/png"})",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,/9j/x"}}])"},
      {R"({"type":"file_url","url":"https://x/i.jpg","media_type":"image/jpeg",
           "provider_options":{"xai":{"imageDetail":"high"}}})",
       R"([{"type":"image_url","image_url":{"url":"https://x/i.jpg","detail":"high"}}])"},
      {R"({"type":"file_url","url":"https://x/i.jpg","media_type":"image/jpeg",
           "provider_options":{"openai":{"imageDetail":"high"}}})",
       R"([{"type":"image_url","image_url":{"url":"https://x/i.jpg"}}])"},
      {R"({"type":"file_url","url":"https://x/d.pdf","media_type":"application/pdf"})",
       "unsupported functionality: file part media type application/pdf"},
      {R"({"type":"file_base64","data":"abc","media_type":"images/png"})",
       "unsupported functionality: file part media type images/png"},
      {R"({"type":"file_base64","data":"abc","media_type":"IMAGE/PNG"})",
       "unsupported functionality: file part media type IMAGE/PNG"},
      {R"({"type":"file_reference","media_type":"application/pdf","reference":{"openai":"o","xai":"x"}})",
       R"([{"type":"file","file":{"file_id":"x"}}])"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"xai":42}})",
       R"([{"type":"file","file":{"file_id":"42"}}])"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"openai":"o","anthropic":"a"}})",
       "invalid argument: No provider reference found for provider 'xai'. Available providers: openai, anthropic"},
  };
  // `EXPECT_EQ` lets the loop go on after a mismatch, and the streamed part tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(xai_user_content(c.part), c.content) << c.part;
}
