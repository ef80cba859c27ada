#include "providers/google/convert_contents.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::google;
using drelvo::core::Json;
using drelvo::core::to_json_text;
using drelvo::test::prompt_of;

namespace {

#define TEXT(t) R"({"type":"text","text":")" t R"("})"
#define MSG(role, parts) R"({"role":")" role R"(","content":[)" parts "]}"
#define GOOGLE(members) R"(,"provider_options":{"google":{)" members "}}"

struct Converted {
  std::string system;  // "absent" or compact JSON
  std::string contents;
};

Converted convert(const std::string& prompt) {
  const auto messages = prompt_of(prompt);
  auto r = convert_prompt_to_gemini_contents(messages);
  return {r.system_instruction ? to_json_text(*r.system_instruction) : "absent", to_json_text(Json(r.contents))};
}

}  // namespace

TEST(GoogleContents, Conversion) {
  struct Case {
    std::string prompt;
    const char* system;
    const char* contents;
  } cases[] = {
      {"[]", "absent", "[]"},
      {"[" MSG("system", TEXT("a") "," TEXT("")) "," MSG("system", TEXT("b")) "," MSG("user", TEXT("u")) "," MSG("system", TEXT("late")) "]",
       R"({"parts":[{"text":"a"},{"text":""},{"text":"b"}]})", R"([{"role":"user","parts":[{"text":"u"}]}])"},
      {"[" MSG("system", R"({"type":"image","image":[1],"media_type":"image/png"})") "," MSG("system", TEXT("s")) "]",
       R"({"parts":[{"text":"s"}]})", "[]"},
      {"[" MSG("user", R"({"type":"file_url","url":"http://x","media_type":"image/png"})") "]", "absent",
       R"([{"role":"user","parts":[{"text":""}]}])"},
      {"[" MSG("user", TEXT("") "," R"({"type":"image","image":[1,2,3],"media_type":"image/png"},{"type":"file","data":[1,2],"media_type":"application/pdf","filename":"f"})") "]",
       "absent",
       R"([{"role":"user","parts":[{"text":""},{"inlineData":{"mimeType":"image/png","data":"AQID"}},{"inlineData":{"mimeType":"application/pdf","data":"AQI="}}]}])"},
      {"[" MSG("user", TEXT("1")) "," MSG("assistant", TEXT("")) "," MSG("user", TEXT("2")) "]", "absent",
       R"([{"role":"user","parts":[{"text":"1"}]},{"role":"user","parts":[{"text":"2"}]}])"},
      {"[" MSG("assistant", R"({"type":"text","text":"t")" GOOGLE(R"("thoughtSignature":"")") "}," R"({"type":"text","text":"u")" GOOGLE(R"("thoughtSignature":5)") "},"
                            R"({"type":"reasoning","text":"r","signature":"own")" GOOGLE(R"("thoughtSignature":"opt")") "},"
                            R"({"type":"reasoning","text":"q")" GOOGLE(R"("thoughtSignature":"opt")") "},"
                            R"({"type":"reasoning","text":"","signature":"x"},{"type":"image","image":[1],"media_type":"image/png"})") "]",
       "absent",
       R"([{"role":"model","parts":[{"text":"t","thoughtSignature":""},{"text":"u"},{"text":"r","thought":true,"thoughtSignature":"own"},{"text":"q","thought":true,"thoughtSignature":"opt"}]}])"},
      {"[" MSG("assistant", R"({"type":"tool_call","tool_call_id":"","tool_name":"f","input":"raw"},{"type":"tool_call","tool_call_id":"c1","tool_name":"g","input":null,"thought_signature":"sig"})") "]",
       "absent",
       R"([{"role":"model","parts":[{"functionCall":{"name":"f","args":"raw"}},{"functionCall":{"id":"c1","name":"g","args":null},"thoughtSignature":"sig"}]}])"},
      {"[" MSG("assistant", R"({"type":"tool_result","tool_call_id":"x","result":{"r":1})" GOOGLE(R"("serverToolCallId":"","serverToolType":"URL_CONTEXT")") "},"
                            R"({"type":"tool_result","tool_call_id":"y","result":1)" GOOGLE(R"("serverToolCallId":"s")") "}") "]",
       "absent", R"([{"role":"model","parts":[{"toolResponse":{"toolType":"URL_CONTEXT","response":{"r":1},"id":""}}]}])"},
      {"[" MSG("tool", R"({"type":"tool_result","tool_call_id":"c1","tool_name":"f","result":"plain"},)"
                       R"({"type":"tool_result","tool_call_id":"","tool_name":"","result":{"a":1}},)"
                       R"({"type":"tool_result","tool_call_id":"c3","result":null},)" TEXT("dropped")) "]",
       "absent",
       R"([{"role":"user","parts":[{"functionResponse":{"id":"c1","name":"f","response":{"name":"f","content":"plain"}}},)"
       R"({"functionResponse":{"name":"","response":{"name":"","content":"{\"a\":1}"}}},)"
       R"({"functionResponse":{"id":"c3","name":"c3","response":{"name":"c3","content":"null"}}}]}])"},
      {"[" MSG("tool", TEXT("x")) "," MSG("assistant", TEXT("a")) "," MSG("assistant", TEXT("b")) "]", "absent",
       R"([{"role":"model","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"}]}])"},
  };
  for (const auto& c : cases) {
    const auto got = convert(c.prompt);
    EXPECT_EQ(got.system, c.system) << c.prompt;
    EXPECT_EQ(got.contents, c.contents) << c.prompt;
  }
}
