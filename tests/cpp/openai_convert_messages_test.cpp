/*
 * Feeds prompts written as JSON through the OpenAI message conversion and compares the exact
 * output text, so key order counts too. Each prompt is parsed once and converted twice, into a
 * text writer and into a value writer, and both results must agree. A CoreError becomes its
 * display text, which lets the success and failure tests use the same helper. The system message
 * mode, the provider and the model select the output form; most tables vary the content and keep
 * the default provider "openai".
 */
#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/openai/convert.hpp"

using namespace drelvo::providers::openai;
using drelvo::core::CoreError;
using drelvo::core::Json;
using drelvo::core::LanguageModelPromptMessage;

namespace {

// The JSON must be an array with one element per message. Each element is decoded into a fresh
// message, so no field carries over from the one before.
std::vector<LanguageModelPromptMessage> openai_prompt_of(const char* json) {
  std::vector<LanguageModelPromptMessage> prompt;
  for (const auto& m : drelvo::core::parse_json_value(json)) {
    LanguageModelPromptMessage message;
    from_json_value(m, message);
    prompt.push_back(std::move(message));
  }
  return prompt;
}

// The messages written into an array by `w`, or the error's display text.
template <class Writer>
std::string written(Writer& w, const std::vector<LanguageModelPromptMessage>& prompt, SystemMessageMode mode,
                    std::string_view provider, std::string_view model) {
  // An empty return means success and the output is then in the writer; any other text is the
  // error. The writer is a template parameter so that the same steps drive both kinds.
  try {
    // The array is opened before the conversion runs, so a throw leaves it unclosed and the caller
    // must not use what the writer holds.
    w.begin_array();
    write_openai_messages(w, prompt, mode, provider, model);
    w.end_array();
    return "";
  } catch (const CoreError& e) {
    return e.display();
  }
}

// The converted messages as compact JSON, or the error's display text; the
// text writer and the value writer must give the same.
std::string openai_messages_of(const char* prompt_json, SystemMessageMode mode = SystemMessageMode::System,
                    std::string_view provider = "openai", std::string_view model = "m") {
  const auto prompt = openai_prompt_of(prompt_json);
  std::string text;
  drelvo::core::JsonWriter text_writer(text);
  // After a throw, text may still hold the start of the array, so the error replaces it instead of
  // being appended.
  if (auto error = written(text_writer, prompt, mode, provider, model); !error.empty()) text = error;
  drelvo::core::JsonValueWriter value_writer;
  std::string from_value = written(value_writer, prompt, mode, provider, model);
  // The value is taken only after a success, when the array has been closed. After a failure
  // from_value already holds the error text.
  if (from_value.empty()) from_value = drelvo::core::to_json_text(value_writer.take());
  // This compares failures as well: both writers must lead to the same error text.
  EXPECT_EQ(text, from_value) << prompt_json;
  return text;
}

}  // namespace

TEST(OpenAIMessages, SystemAndToolMessages) {
  // The leading image has no place in a system message, and no expected result below contains it.
  const char* two_texts =
      R"([{"role":"system","content":[{"type":"image","image":[1],"media_type":"image/png"},{"type":"text","text":"a"},{"type":"text","text":"b"}]}])";
  EXPECT_EQ(openai_messages_of("[]"), "[]");
  // Every text of a system message goes: as text parts where the service
  // documents them, else a paragraph each; blank ones add nothing.
  const char* parts = R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])";
  EXPECT_EQ(openai_messages_of(two_texts), std::string(R"([{"role":"system","content":)") + parts + "}]");
  EXPECT_EQ(openai_messages_of(two_texts, SystemMessageMode::Developer),
            std::string(R"([{"role":"developer","content":)") + parts + "}]");
  EXPECT_EQ(openai_messages_of(two_texts, SystemMessageMode::System, "azure"),
            std::string(R"([{"role":"system","content":)") + parts + "}]");
  // The two texts become one string with a blank line between them, "a\n\nb", for a provider that
  // does not get text parts.
  EXPECT_EQ(openai_messages_of(two_texts, SystemMessageMode::System, "deepseek"),
            R"([{"role":"system","content":"a\n\nb"}])");
  EXPECT_EQ(openai_messages_of(two_texts, SystemMessageMode::Remove), "[]");
  // An empty system message is still sent, with an empty string as content; only the Remove mode
  // above drops the message itself.
  EXPECT_EQ(openai_messages_of(R"([{"role":"system","content":[]}])"), R"([{"role":"system","content":""}])");
  // The blank text is dropped before the form is chosen. One text is then left, so even "openai"
  // gets the plain string "a" and not an array of parts.
  EXPECT_EQ(openai_messages_of(R"([{"role":"system","content":[{"type":"text","text":" "},{"type":"text","text":"a"}]}])"),
            R"([{"role":"system","content":"a"}])");
  // A cache breakpoint forces the array form even for a single text, because a plain string has
  // nowhere to carry the field.
  EXPECT_EQ(
      openai_messages_of(R"([{"role":"system","content":[{"type":"text","text":"s","provider_options":{"openai":{"promptCacheBreakpoint":true}}}]}])"),
      R"([{"role":"system","content":[{"type":"text","text":"s","prompt_cache_breakpoint":true}]}])");
  // The breakpoint also outweighs the provider: "deepseek" gets parts here, where unmarked texts
  // would be joined.
  EXPECT_EQ(openai_messages_of(R"([{"role":"system","content":[{"type":"text","text":"a"},
      {"type":"text","text":"s","provider_options":{"openai":{"promptCacheBreakpoint":true}}}]}])",
                               SystemMessageMode::System, "deepseek"),
            R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"s","prompt_cache_breakpoint":true}]}])");

  // Each tool result becomes a message of its own, so three results in one tool message give
  // three, and a tool message without results gives none. A string result is sent as it is,
  // without quotes; other values are sent as their JSON text, so null becomes the four letters
  // "null".
  EXPECT_EQ(openai_messages_of(R"([{"role":"tool","content":[
      {"type":"tool_result","tool_call_id":"a","tool_name":"f","result":"plain"},
      {"type":"text","text":"ignored"},
      {"type":"tool_result","tool_call_id":"b","tool_name":"f","result":{"x":[1,null]}},
      {"type":"tool_result","tool_call_id":"c","tool_name":"f","result":null}]},
      {"role":"tool","content":[]}])"),
            R"([{"role":"tool","content":"plain","tool_call_id":"a"},)"
            R"({"role":"tool","content":"{\"x\":[1,null]}","tool_call_id":"b"},)"
            R"({"role":"tool","content":"null","tool_call_id":"c"}])");
}

TEST(OpenAIMessages, AssistantForms) {
  // The reasoning pieces are joined with no separator, giving "ab". Arguments are JSON text inside
  // a string: a null input becomes "{}", while the string input s keeps its quotes and is escaped
  // again in the output.
  const char* with_call = R"([{"role":"assistant","content":[
      {"type":"reasoning","text":"a"},{"type":"reasoning","text":"b"},
      {"type":"tool_call","tool_call_id":"t1","tool_name":"f","input":null},
      {"type":"tool_call","tool_call_id":"t2","tool_name":"g","input":"s"}]}])";
  // With calls but no text the content is null, and the reasoning follows the calls as
  // "reasoning_content".
  EXPECT_EQ(openai_messages_of(with_call, SystemMessageMode::System, "deepseek"),
            R"([{"role":"assistant","content":null,"tool_calls":[)"
            R"({"type":"function","id":"t1","function":{"name":"f","arguments":"{}"}},)"
            R"({"type":"function","id":"t2","function":{"name":"g","arguments":"\"s\""}}],"reasoning_content":"ab"}])");
  // OpenAI's own service, direct or on Azure, takes no reasoning back.
  for (const char* provider : {"openai", "azure"}) {
    EXPECT_EQ(openai_messages_of(with_call, SystemMessageMode::System, provider),
              R"([{"role":"assistant","content":null,"tool_calls":[)"
              R"({"type":"function","id":"t1","function":{"name":"f","arguments":"{}"}},)"
              R"({"type":"function","id":"t2","function":{"name":"g","arguments":"\"s\""}}]}])");
  }
  // The same prompt differs in three ways for "groq": the content is an empty string instead of
  // null, the field is called "reasoning", and it stands before the calls.
  EXPECT_EQ(openai_messages_of(with_call, SystemMessageMode::System, "groq"),
            R"([{"role":"assistant","content":"","reasoning":"ab","tool_calls":[)"
            R"({"type":"function","id":"t1","function":{"name":"f","arguments":"{}"}},)"
            R"({"type":"function","id":"t2","function":{"name":"g","arguments":"\"s\""}}]}])");

  // The texts on either side of the tool result join to "xy"; the result itself is dropped from an
  // assistant message.
  EXPECT_EQ(openai_messages_of(R"([{"role":"assistant","content":[{"type":"text","text":"x"},{"type":"reasoning","text":""},
      {"type":"tool_result","tool_call_id":"t","tool_name":"f","result":1},{"type":"text","text":"y"}]}])"),
            R"([{"role":"assistant","content":"xy"}])");
  // Reasoning is sent back without any tool call in the message too.
  EXPECT_EQ(openai_messages_of(R"([{"role":"assistant","content":[{"type":"text","text":"x"},{"type":"reasoning","text":"r"}]}])",
                    SystemMessageMode::System, "groq"),
            R"([{"role":"assistant","content":"x","reasoning":"r"}])");
  // When there is text, it stays the content beside the calls instead of null.
  EXPECT_EQ(openai_messages_of(R"([{"role":"assistant","content":[{"type":"text","text":"x"},{"type":"reasoning","text":"r"},
      {"type":"tool_call","tool_call_id":"t","tool_name":"f","input":{"a":1}}]}])",
                    SystemMessageMode::System, "deepseek"),
            R"([{"role":"assistant","content":"x","tool_calls":[)"
            R"({"type":"function","id":"t","function":{"name":"f","arguments":"{\"a\":1}"}}],"reasoning_content":"r"}])");
}

// Reasoning gets no field of its own here but joins the content in part order. The model decides
// the wrapping: "zai-glm-4.7" and "qwen-3-32b" get think tags, while "gpt-oss-120b" gets the bare
// text, so "r" and "x" become "rx".
TEST(OpenAIMessages, CerebrasTakesReasoningInTheContent) {
  struct Case {
    const char* model;
    // With reasoning and a call but no text, the content is the tagged reasoning, not null. When a
    // text carries a cache breakpoint, the reasoning becomes a separate part, so the mark stays on
    // the text alone. Empty reasoning adds no empty pair of tags.
    const char* content;
    const char* expected;
  } cases[] = {
      {"zai-glm-4.7", R"([{"type":"reasoning","text":"r"},{"type":"text","text":"x"}])",
       R"({"role":"assistant","content":"<think>r</think>x"})"},
      {"gpt-oss-120b", R"([{"type":"reasoning","text":"r"},{"type":"text","text":"x"}])",
       R"({"role":"assistant","content":"rx"})"},
      {"qwen-3-32b", R"([{"type":"reasoning","text":"r"},{"type":"tool_call","tool_call_id":"t","tool_name":"f","input":{}}])",
       R"({"role":"assistant","content":"<think>r</think>","tool_calls":[{"type":"function","id":"t","function":{"name":"f","arguments":"{}"}}]})"},
      {"zai-glm-4.7",
       R"([{"type":"reasoning","text":"r"},{"type":"text","text":"x","provider_options":{"openai":{"promptCacheBreakpoint":true}}}])",
       R"({"role":"assistant","content":[{"type":"text","text":"<think>r</think>"},{"type":"text","text":"x","prompt_cache_breakpoint":true}]})"},
      {"zai-glm-4.7", R"([{"type":"reasoning","text":""},{"type":"text","text":"x"}])",
       R"({"role":"assistant","content":"x"})"},
  };
  for (const auto& c : cases) {
    // A row holds only the parts of one assistant message; the role and the outer array are added
    // here and around the expected text.
    const std::string prompt = std::string(R"([{"role":"assistant","content":)") + c.content + "}]";
    EXPECT_EQ(openai_messages_of(prompt.c_str(), SystemMessageMode::System, "cerebras", c.model), std::string("[") + c.expected + "]")
        << c.model << " " << c.content;
  }
}

// Plain texts collapse into one string, "a" and "b" giving "ab", and content with nothing to send
// becomes an empty string. Provider options on a text switch to the array form, even when they
// belong to another provider and are empty. The breakpoint value is passed through unchecked, so
// "x" arrives as "x".
TEST(OpenAIMessages, UserContent) {
  struct Case {
    const char* content;
    // A missing file name is built from the part's position counted from zero, hence "part-1.pdf"
    // for the second part, but a given empty name is kept. A null tool input stays "null" here,
    // unlike the "{}" of an assistant call. The image detail goes inside "image_url" and the
    // breakpoint beside it. A file reference that is not a string is sent as its JSON text.
    const char* expected;
  } cases[] = {
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])", R"("ab")"},
      {R"([{"type":"reasoning","text":"r"}])", R"("")"},
      {R"([{"type":"text","text":"a","provider_options":{"anthropic":{}}}])", R"([{"type":"text","text":"a"}])"},
      {R"([{"type":"text","text":"a","provider_options":{"openai":{"promptCacheBreakpoint":"x"}}}])",
       R"([{"type":"text","text":"a","prompt_cache_breakpoint":"x"}])"},
      // The tool result gives no entry but still counts for the file's index.
      {R"([{"type":"tool_result","tool_call_id":"t","tool_name":"f","result":1},
           {"type":"file_base64","data":"JVBE","media_type":"application/pdf"}])",
       R"([{"type":"file","file":{"filename":"part-1.pdf","file_data":"data:application/pdf;base64,JVBE"}}])"},
      {R"([{"type":"file_base64","data":"JVBE","media_type":"application/pdf","filename":""}])",
       R"([{"type":"file","file":{"filename":"","file_data":"data:application/pdf;base64,JVBE"}}])"},
      {R"([{"type":"tool_call","tool_call_id":"t","tool_name":"f","input":null}])",
       R"([{"type":"tool_call","id":"t","function":{"name":"f","arguments":"null"}}])"},
      {R"([{"type":"image","image":[137,80,78,71],"media_type":"image/*"}])",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}}])"},
      {R"([{"type":"file_base64","data":"/9j/4AAQ","media_type":"image/*"}])",
       R"([{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}}])"},
      {R"([{"type":"file_base64","data":"abc","media_type":"image"}])",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,abc"}}])"},
      {R"([{"type":"file_base64","data":"/9j/","media_type":"image/png"}])",
       R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,/9j/"}}])"},
      {R"([{"type":"file_url","url":"https://x/a.png","media_type":"image/png",
            "provider_options":{"openai":{"imageDetail":"low","promptCacheBreakpoint":1}}}])",
       R"([{"type":"image_url","image_url":{"url":"https://x/a.png","detail":"low"},"prompt_cache_breakpoint":1}])"},
      {R"([{"type":"file","data":[1,2,3],"media_type":"audio/mpeg"}])",
       R"([{"type":"input_audio","input_audio":{"data":"AQID","format":"mp3"}}])"},
      {R"([{"type":"file_base64","data":"UklG","media_type":"audio/wav"}])",
       R"([{"type":"input_audio","input_audio":{"data":"UklG","format":"wav"}}])"},
      {R"([{"type":"file_reference","media_type":"application/pdf","reference":{"openai":"file-1"}}])",
       R"([{"type":"file","file":{"file_id":"file-1"}}])"},
      {R"([{"type":"file_reference","media_type":"x","reference":{"anthropic":"a","openai":{"id":2}}}])",
       R"([{"type":"file","file":{"file_id":"{\"id\":2}"}}])"},
  };
  for (const auto& c : cases) {
    const std::string prompt = std::string(R"([{"role":"user","content":)") + c.content + "}]";
    EXPECT_EQ(openai_messages_of(prompt.c_str()), std::string(R"([{"role":"user","content":)") + c.expected + "}]")
        << c.content;
  }
}

// The media type decides most refusals, not the data, which is just "x" here. It is matched by
// case, so "Application/PDF" is not taken for a PDF. PDF and audio are refused by URL, although an
// image may be sent that way. A reference needs an entry for the provider in use; otherwise the
// error lists the names it does have, and a bare string such as "openai" has none to list.
TEST(OpenAIMessages, MediaThatCannotBeSent) {
  struct Case {
    const char* part;
    // Given without the "invalid argument: " that starts each of these errors; the comparison
    // below adds it.
    const char* error;
  } cases[] = {
      {R"({"type":"file_url","url":"u","media_type":"application/pdf"})", "PDF file parts with URLs"},
      {R"({"type":"file_url","url":"u","media_type":"audio/wav"})", "audio file parts with URLs"},
      {R"({"type":"file_base64","data":"x","media_type":"audio/ogg"})", "audio content parts with media type audio/ogg"},
      {R"({"type":"file_base64","data":"x","media_type":"Application/PDF"})", "file part media type Application/PDF"},
      {R"({"type":"file_base64","data":"x","media_type":"text/plain"})", "file part media type text/plain"},
      {R"({"type":"file_base64","data":"x","media_type":""})", "file part media type "},
      {R"({"type":"file_base64","data":"x","media_type":"application"})",
       R"(media type "application".*is not passed as inline bytes.*)"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"anthropic":"a","google":"g"}})",
       "No provider reference found for provider 'openai'. Available providers: anthropic, google"},
      {R"({"type":"file_reference","media_type":"image/png","reference":"openai"})",
       "No provider reference found for provider 'openai'. Available providers: "},
  };
  for (const auto& c : cases) {
    // A good message before the bad one: nothing of the conversion survives.
    const std::string prompt =
        std::string(R"([{"role":"user","content":[{"type":"text","text":"ok"}]},{"role":"user","content":[{"type":"text","text":"t"},)") +
        c.part + "]}]";
    EXPECT_EQ(openai_messages_of(prompt.c_str()), std::string("invalid argument: ") + c.error) << c.part;
  }
}
