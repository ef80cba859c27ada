/*
 * Checks the opposite direction for tools run by the provider: a stored tool result is turned back
 * into the block Anthropic expects in a later request. convert_tool_results() parses one part from
 * JSON, supplies the fixed surroundings and reports the block, the warnings and the number of
 * cache breakpoints used. The tests then cover the block shape for each kind of result, parts that
 * cannot be sent, and where a cache control may come from.
 */
#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::ContentPart;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::test::warning_lines;

namespace {

// block is JSON text, or the word none when the converter drops the part. Real JSON text for a
// block starts with a brace, so the two cannot be confused.
struct ToolResultsConverted {
  std::string block;
  std::vector<std::string> warnings;
  std::uint32_t breakpoints = 0;
};

// The part must be a tool_result, because std::get throws for another alternative. last and
// message_options stand for the part's place in its message and that message's own provider
// options; by default neither plays a role.
ToolResultsConverted convert_tool_results(const char* part_json, bool last = false, const char* message_options = nullptr) {
  ContentPart part;
  drelvo::core::from_json_value(parse_json_value(part_json), part);
  // Just web search is renamed, to "search". The other tools in the table are recognised by their
  // plain names without being configured.
  const auto tools = drelvo::test::tools_of(
      R"([{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{}}])");
  const ProviderToolNames names = provider_tool_name_map(tools);
  // MCP results are recognised by call id, not by tool name, so a part with the id mcp1 converts
  // even though its tool is called "anything".
  const std::unordered_set<std::string> mcp_ids{"mcp1"};
  std::vector<drelvo::core::Warning> warnings;
  // A new validator for each call means the reported count covers this one part and does not build
  // up across table rows.
  CacheControlValidator validator;
  const auto message_provider_options =
      message_options ? std::optional<Json>(parse_json_value(message_options)) : std::nullopt;
  const auto block = convert_provider_executed_tool_result(std::get<ContentPart::ToolResult>(part.value), names,
                                                           mcp_ids, warnings, validator, last, message_provider_options);
  // Warnings and breakpoints are filled in by the conversion above, so they can be read only after
  // it has run.
  return {block ? to_json_text(*block) : "none", warning_lines(warnings), validator.breakpoints()};
}

}  // namespace

// Stored results use camelCase and blocks use snake_case, so pageAge becomes page_age. Error codes
// must be strings under errorCode: the number 5 becomes "unavailable", and the error_code beside
// it is not read. A missing code in a bash error becomes "unknown". For web fetch, is_error
// outranks the content, so a web_fetch_result marked as an error is sent as an error block.
TEST(AnthropicProviderExecutedResults, Kinds) {
  struct Case {
    const char* part;
    const char* block;
  } cases[] = {
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"search","result":[{"url":"u","title":"t","pageAge":"1d","encryptedContent":"e","type":"web_search_result"},{"url":"v"}]})",
       R"({"type":"web_search_tool_result","tool_use_id":"t1","content":[{"url":"u","title":"t","page_age":"1d","encrypted_content":"e","type":"web_search_result"},{"url":"v","title":null,"page_age":null,"encrypted_content":null,"type":null}]})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"web_search","result":{"errorCode":"max_uses_exceeded"}})",
       R"({"type":"web_search_tool_result","tool_use_id":"t1","content":{"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"web_search","result":{"errorCode":5,"error_code":"x"}})",
       R"({"type":"web_search_tool_result","tool_use_id":"t1","content":{"type":"web_search_tool_result_error","error_code":"unavailable"}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"web_fetch","is_error":true,"result":{"type":"web_fetch_result"}})",
       R"({"type":"web_fetch_tool_result","tool_use_id":"t1","content":{"type":"web_fetch_tool_result_error","error_code":"unavailable"}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"web_fetch","result":{"url":"u","retrievedAt":"r","content":{"title":"T","source":{"type":"text","mediaType":"text/plain","data":"d"}}}})",
       R"({"type":"web_fetch_tool_result","tool_use_id":"t1","content":{"type":"web_fetch_result","url":"u","retrieved_at":"r","content":{"type":"document","title":"T","citations":null,"source":{"type":"text","media_type":"text/plain","data":"d"}}}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"code_execution","result":{"type":"bash_code_execution_tool_result_error"}})",
       R"({"type":"bash_code_execution_tool_result","tool_use_id":"t1","content":{"type":"bash_code_execution_tool_result_error","error_code":"unknown"}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"code_execution","result":{"type":"code_execution_result","stdout":"o","stderr":"","return_code":0}})",
       R"({"type":"code_execution_tool_result","tool_use_id":"t1","content":{"type":"code_execution_result","stdout":"o","stderr":"","return_code":0,"content":[]}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"code_execution","result":{"type":"text_editor_code_execution_view_result","x":1}})",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"t1","content":{"type":"text_editor_code_execution_view_result","x":1}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"tool_search_tool_bm25","result":[{"toolName":"a"}]})",
       R"({"type":"tool_search_tool_result","tool_use_id":"t1","content":{"type":"tool_search_tool_search_result","tool_references":[{"type":"tool_reference","tool_name":"a"}]}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"advisor","result":{"type":"advisor_result","text":"x","stopReason":null}})",
       R"({"type":"advisor_tool_result","tool_use_id":"t1","content":{"type":"advisor_result","text":"x"}})"},
      {R"({"type":"tool_result","tool_call_id":"t1","tool_name":"advisor","result":{"type":"advisor_redacted_result","encryptedContent":"e","stopReason":"end_turn"}})",
       R"({"type":"advisor_tool_result","tool_use_id":"t1","content":{"type":"advisor_redacted_result","encrypted_content":"e","stop_reason":"end_turn"}})"},
      {R"({"type":"tool_result","tool_call_id":"mcp1","tool_name":"anything","result":[{"type":"text","text":"t"}]})",
       R"({"type":"mcp_tool_result","tool_use_id":"mcp1","is_error":false,"content":[{"type":"text","text":"t"}]})"},
  };
  for (const auto& c : cases) {
    const auto out = convert_tool_results(c.part);
    EXPECT_EQ(out.block, c.block) << c.part;
    // Filled-in defaults such as "unavailable" or an empty content list are silent; a warning here
    // would mean the part was not understood.
    EXPECT_TRUE(out.warnings.empty()) << c.part;
  }
}

// A cache breakpoint is counted before the tool is known to be unsupported, so a part that sends
// nothing still uses one up. Moving the cache control check after the tool lookup would bring the
// count to 0.
TEST(AnthropicProviderExecutedResults, DroppedPartsWarnButUseTheirBreakpoint) {
  auto out = convert_tool_results(R"({"type":"tool_result","tool_call_id":"t1","tool_name":"mystery","result":{},
      "provider_options":{"anthropic":{"cacheControl":{"type":"ephemeral"}}}})");
  EXPECT_EQ(out.block, "none");
  EXPECT_EQ(out.warnings, std::vector<std::string>{"other|provider executed tool result for tool mystery is not supported"});
  EXPECT_EQ(out.breakpoints, 1u);

  // The tool is known but its result type is not: "text_editor" is just the beginning of the
  // accepted text_editor_code_execution_view_result. The warning therefore speaks of an invalid
  // result, not of an unsupported tool.
  out = convert_tool_results(R"({"type":"tool_result","tool_call_id":"t1","tool_name":"code_execution","result":{"type":"text_editor"}})");
  EXPECT_EQ(out.warnings,
            std::vector<std::string>{
                "other|provider executed tool result output value is not a valid code execution result for tool "
                "code_execution"});
}

TEST(AnthropicProviderExecutedResults, CacheControlPlaces) {
  // The cache control is set on the message, not on the part, and its made-up type "m" has to
  // reach the block unchanged.
  const char* message = R"({"anthropic":{"cacheControl":{"type":"m"}}})";
  const char* part = R"({"type":"tool_result","tool_call_id":"t1","tool_name":"web_search","result":[]})";
  // The last part of a message takes over the message's cache control, written after the content.
  EXPECT_EQ(convert_tool_results(part, true, message).block,
            R"({"type":"web_search_tool_result","tool_use_id":"t1","content":[],"cache_control":{"type":"m"}})");
  // The same part in an earlier position gets none, so one message-level setting does not mark
  // several blocks.
  EXPECT_EQ(convert_tool_results(part, false, message).block, R"({"type":"web_search_tool_result","tool_use_id":"t1","content":[]})");
  // R carrying provider options without a cache control: none at all
  EXPECT_EQ(convert_tool_results(R"({"type":"tool_result","tool_call_id":"t1","tool_name":"advisor","result":{"type":"advisor_result","text":"x","providerOptions":{}}})",
                    true, message)
                .block,
            R"({"type":"advisor_tool_result","tool_use_id":"t1","content":{"type":"advisor_result","text":"x"}})");
}
