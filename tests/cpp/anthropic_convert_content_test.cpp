#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::ContentPart;
using drelvo::core::CoreError;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::test::warning_lines;

namespace {

struct Converted {
  std::string block;  // compact JSON, "none", or "error: <kind label>: <message>"
  std::vector<std::string> betas;
  std::vector<std::string> warnings;
};

Converted convert(const char* part_json, bool thinking = true, bool last = false,
                  const char* message_options = nullptr) {
  ContentPart part;
  drelvo::core::from_json_value(parse_json_value(part_json), part);
  BetaSet betas;
  std::vector<drelvo::core::Warning> warnings;
  CacheControlValidator validator;
  const std::optional<Json> message_provider_options =
      message_options ? std::optional<Json>(parse_json_value(message_options)) : std::nullopt;
  const PartConversion ctx{thinking, betas,          warnings,       validator, last, message_provider_options,
                           "user message part", "user message", nullptr};
  Converted out;
  try {
    const auto block = convert_anthropic_content_part(part, ctx);
    out.block = block ? to_json_text(*block) : "none";
  } catch (const CoreError& e) {
    out.block = "error: " + std::string(drelvo::core::core_error_kind_name(e.kind())) + ": " + e.text();
  }
  out.betas.assign(betas.begin(), betas.end());
  for (auto& w : validator.warnings()) warnings.push_back(w);
  out.warnings = warning_lines(warnings);
  return out;
}

std::string resolve(const char* media_type, std::string_view bytes) {
  try {
    return resolve_file_media_type(media_type, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  } catch (const CoreError& e) {
    return "error: " + e.text();
  }
}

}  // namespace

TEST(AnthropicConvertContent, MediaTypeDetection) {
  using namespace std::string_view_literals;
  struct Case {
    const char* media_type;
    std::string_view bytes;
    const char* expected;
  } cases[] = {
      {"image/*", "\x89PNG\r\n"sv, "image/png"},
      {"image/png", "\xFF\xD8\xFF"sv, "image/png"},  // a named subtype is never second-guessed
      {"image", "RIFF\0\0\0\0WEB"sv,
       "error: file of media type \"image\" must specify subtype since it could not be auto-detected"},
      {"image", "RIFF\0\0\0\0WEBP"sv, "image/webp"},
      {"image", "\xFF\xD8"sv, "image/jpeg"},
      {"image/", "GIF"sv, "image/gif"},
      {"image", "MM\0\x2A"sv, "image/tiff"},
      {"application/*", "%PDF-1.7"sv, "application/pdf"},
      {"application", "GIF8"sv,
       "error: file of media type \"application\" must specify subtype since it could not be auto-detected"},
      {"text/*", "%PDF"sv, "error: file of media type \"text/*\" must specify subtype since it could not be auto-detected"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.media_type, c.bytes), c.expected) << c.media_type;
}

TEST(AnthropicConvertContent, Files) {
  struct Case {
    const char* part;
    const char* block;
    std::vector<std::string> betas;
  } cases[] = {
      {R"({"type":"file","data":[137,80,78,71],"media_type":"image/*","filename":"x.png"})",
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})", {}},
      {R"({"type":"file","data":[104,105,255],"media_type":"text/plain","filename":"a.txt"})",
       R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"hi)" "\xEF\xBF\xBD" R"("},"title":"a.txt"})", {}},
      {R"({"type":"file","data":[104],"media_type":"text/csv"})", "error: UnsupportedFunctionality: media type: text/csv",
       {}},
      // undecodable base64 is sent as given
      {R"({"type":"file_base64","data":"not base64!","media_type":"application/pdf"})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"not base64!"}})",
       {"pdfs-2024-09-25"}},
      {R"({"type":"file_base64","data":"JVBERg==","media_type":"application/*","filename":"d.pdf"})",
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERg=="},"title":"d.pdf"})",
       {"pdfs-2024-09-25"}},
      {R"({"type":"file_url","url":"https://x/i.png","media_type":"image/png"})",
       R"({"type":"image","source":{"type":"url","url":"https://x/i.png"}})", {}},
      {R"({"type":"file_url","url":"https://x/a.txt","media_type":"text/plain"})",
       R"({"type":"document","source":{"type":"url","url":"https://x/a.txt"}})", {}},
      {R"({"type":"file_url","url":"https://x/a.zip","media_type":"application/zip"})",
       "error: UnsupportedFunctionality: media type: application/zip", {}},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"openai":"f1","google":"f2"}})",
       "error: InvalidArgument: No provider reference found for provider 'anthropic'. Available providers: openai, google",
       {}},
      {R"({"type":"file_reference","media_type":"application/pdf","reference":{"anthropic":"file_1"}})",
       R"({"type":"document","source":{"type":"file","file_id":"file_1"}})", {"files-api-2025-04-14"}},
      {R"({"type":"file_reference","media_type":"image/png","reference":{"anthropic":"file_1"},
          "provider_options":{"anthropic":{"containerUpload":true,"cacheControl":{"type":"ephemeral"}}}})",
       R"({"type":"container_upload","file_id":"file_1"})", {"files-api-2025-04-14"}},
  };
  for (const auto& c : cases) {
    const auto out = convert(c.part);
    EXPECT_EQ(out.block, c.block) << c.part;
    EXPECT_EQ(out.betas, c.betas) << c.part;
    EXPECT_TRUE(out.warnings.empty()) << c.part;
  }
}

TEST(AnthropicConvertContent, Reasoning) {
  struct Case {
    const char* part;
    bool thinking;
    const char* block;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"type":"reasoning","text":"r","signature":"s"})", false, "none",
       {"other|sending reasoning content is disabled for this model"}},
      {R"({"type":"reasoning","text":"r","signature":"s","provider_options":{"anthropic":{"cacheControl":{}}}})", true,
       R"({"type":"thinking","thinking":"r","signature":"s"})",
       {"unsupported|cache_control on non-cacheable context|cache_control cannot be set on thinking block. It will be "
        "ignored."}},
      {R"({"type":"reasoning","text":"r","provider_options":{"anthropic":{"signature":"ps","redactedData":"rd"}}})", true,
       R"({"type":"thinking","thinking":"r","signature":"ps"})", {}},
      {R"({"type":"reasoning","text":"","provider_options":{"anthropic":{"redactedData":"rd"}}})", true,
       R"({"type":"redacted_thinking","data":"rd"})", {}},
      {R"({"type":"reasoning","text":"r","provider_options":{"anthropic":{"signature":5}}})", true, "none",
       {"other|unsupported reasoning metadata"}},
  };
  for (const auto& c : cases) {
    const auto out = convert(c.part, c.thinking);
    EXPECT_EQ(out.block, c.block) << c.part;
    EXPECT_EQ(out.warnings, c.warnings) << c.part;
  }
}

TEST(AnthropicConvertContent, ToolCallsAndResults) {
  struct Case {
    const char* part;
    bool last;
    const char* block;
  } cases[] = {
      {R"({"type":"tool_call","tool_call_id":"c1","tool_name":"f","input":"{\"a\":"})", false,
       R"({"type":"tool_use","id":"c1","name":"f","input":{"rawInvalidInput":"{\"a\":"}})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"json","value":{"b":[1,2.5],"a":"x"}}})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"{\"b\":[1,2.5],\"a\":\"x\"}"})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"error","value":"boom"}})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"boom","is_error":true})"},
      // content that is neither text nor blocks goes as its compact JSON text
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"execution-denied","reason":"no"}})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"{\"type\":\"execution-denied\",\"reason\":\"no\"}"})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"sky":"sunny"},"is_error":true})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"{\"sky\":\"sunny\"}","is_error":true})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":42})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"42"})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":[1,{"type":"text","text":"t"}]})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"[1,{\"type\":\"text\",\"text\":\"t\"}]"})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"error","value":{"code":7}}})", false,
       R"({"type":"tool_result","tool_use_id":"c1","content":"{\"code\":7}","is_error":true})"},
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"content","value":[{"type":"text","text":"t"}]}})",
       true,
       R"({"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"t"}],"cache_control":{"m":1}})"},
      // output provider options without a cache control keep the message's away
      {R"({"type":"tool_result","tool_call_id":"c1","result":{"type":"text","value":"v","providerOptions":{}}})", true,
       R"({"type":"tool_result","tool_use_id":"c1","content":"v"})"},
  };
  for (const auto& c : cases) {
    const auto out = convert(c.part, true, c.last, R"({"anthropic":{"cacheControl":{"m":1}}})");
    EXPECT_EQ(out.block, c.block) << c.part;
  }
}
