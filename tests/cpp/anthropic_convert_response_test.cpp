/*
 * Checks the way back from Anthropic responses: usage counts, server tool results and content
 * blocks are converted and compared, mostly as short text. counts() and result_text() flatten a
 * converted value into one string, so a table row can state its full expectation. Usage is tested
 * first as a single conversion and then as a start value changed by later deltas. The block test
 * runs a whole response through a tool name map, and its expected items depend on their position
 * in the list.
 */
#include "providers/anthropic/convert_response.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "support/anthropic_support.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::OutputContent;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

namespace {

// "total/no_cache/cache_read/cache_write | total/text/reasoning", "-" for absent.
std::string counts(const drelvo::core::Usage& u) {
  // Absent prints as "-" and zero as "0", a difference many rows rely on: a missing cache count
  // becomes 0, but a missing input count stays absent.
  auto c = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  const auto& i = u.input_tokens;
  const auto& o = u.output_tokens;
  return c(i.total) + "/" + c(i.no_cache) + "/" + c(i.cache_read) + "/" + c(i.cache_write) + " | " + c(o.total) + "/" +
         c(o.text) + "/" + c(o.reasoning);
}

// Members missing from the JSON keep what reading into a fresh AnthropicUsage gives them, so a row
// can name just the counts it is about.
AnthropicUsage usage_of(const char* json) {
  AnthropicUsage u;
  from_json_value(parse_json_value(json), u);
  return u;
}

// The " error" suffix puts the flag into the same string as the JSON, so a result with the right
// content but the wrong flag still fails.
std::string result_text(const ServerToolResultValue& v) {
  return to_json_text(v.result) + (v.is_error ? " error" : "");
}

}  // namespace

// The input total adds the cache counts to the plain input: 100 + 20 + 10 = 130. It stays absent
// while input_tokens is unknown, even if a cache count is there. Text output is the total less
// thinking, 50 - 30 = 20, and stops at 0 when thinking is larger, as with 80 out of 50.
TEST(AnthropicUsageConversion, Counts) {
  struct Case {
    const char* usage;
    const char* counts;
  } cases[] = {
      {R"({"input_tokens":100,"output_tokens":50,"cache_read_input_tokens":20,"cache_creation_input_tokens":10})",
       "130/100/20/10 | 50/-/-"},
      {R"({"input_tokens":100,"output_tokens":50})", "100/100/0/0 | 50/-/-"},
      {R"({"output_tokens":50,"output_tokens_details":{"thinking_tokens":30}})", "-/-/0/0 | 50/20/30"},
      {R"({"output_tokens":50,"output_tokens_details":{"thinking_tokens":80}})", "-/-/0/0 | 50/0/80"},
      {R"({"output_tokens":50,"output_tokens_details":{"thinking_tokens":null}})", "-/-/0/0 | 50/-/-"},
      {R"({"output_tokens":50,"cache_read_input_tokens":20})", "-/-/20/0 | 50/-/-"},
      // sums saturate instead of wrapping
      {R"({"input_tokens":4294967295,"cache_read_input_tokens":4294967295,"cache_creation_input_tokens":2})",
       "4294967295/4294967295/4294967295/2 | -/-/-"},
  };
  for (const auto& c : cases) {
    const auto u = convert_anthropic_usage(usage_of(c.usage));
    EXPECT_EQ(counts(u), c.counts) << c.usage;
    // Stops the test before the next lines dereference an empty raw value.
    ASSERT_TRUE(u.raw);
    // The raw object lists the same five members whatever the row supplied, with null for those
    // that were missing.
    EXPECT_EQ(u.raw->size(), 5u);
    EXPECT_EQ(u.raw->begin().key(), "input_tokens");
  }
  EXPECT_EQ(to_json_text(*convert_anthropic_usage(usage_of(R"({"output_tokens":50})")).raw),
            R"({"input_tokens":null,"output_tokens":50,"output_tokens_details":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null})");
}

// Message and compaction iterations are summed and replace the top-level counts: 10 + 3 = 13 in
// and 5 + 2 = 7 out, not 99. A list with a fallback_message entry, or with nothing but an
// unrecognised type, leaves the top-level counts in force.
TEST(AnthropicUsageConversion, Iterations) {
  struct Case {
    const char* usage;
    const char* counts;
  } cases[] = {
      {R"({"input_tokens":99,"output_tokens":99,"iterations":[{"type":"message","input_tokens":10,"output_tokens":5},{"type":"compaction","input_tokens":3,"output_tokens":2}]})",
       "13/13/0/0 | 7/-/-"},
      {R"({"input_tokens":99,"output_tokens":99,"iterations":[{"type":"message","input_tokens":10},{"type":"fallback_message"}]})",
       "99/99/0/0 | 99/-/-"},
      {R"({"input_tokens":99,"output_tokens":99,"iterations":[{"type":"other","input_tokens":10}]})", "99/99/0/0 | 99/-/-"},
      // a value that does not read tells nothing
      {R"({"input_tokens":99,"iterations":[{"input_tokens":1}]})", "-/-/-/- | -/-/-"},
      {R"({"input_tokens":"9"})", "-/-/-/- | -/-/-"},
  };
  // The last two rows hold JSON that does not read as a usage: an iteration without a type and a
  // count given as a string. The expected outcome is empty counts, not an exception, and even the
  // readable 99 is discarded.
  for (const auto& c : cases) EXPECT_EQ(counts(anthropic_usage_from_json(parse_json_value(c.usage))), c.counts) << c.usage;
}

TEST(AnthropicUsageConversion, MessageDelta) {
  auto usage = convert_anthropic_usage(usage_of(R"({"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":5})"));
  apply_message_delta_usage(usage, usage_of(R"({"output_tokens":40,"output_tokens_details":{"thinking_tokens":15}})"));
  // The delta had no input counts, so the input side keeps its 10 + 5 = 15. Output is replaced,
  // and the text share is worked out again as 40 - 15 = 25.
  EXPECT_EQ(counts(usage), "15/10/5/0 | 40/25/15");
  EXPECT_EQ(usage.raw->at("output_tokens"), 40);
  // input-side counts updated after server tools ran are taken too
  apply_message_delta_usage(usage, usage_of(R"({"input_tokens":30,"cache_creation_input_tokens":7,"output_tokens":41})"));
  // The input total is rebuilt from new and kept values: 30 + 5 + 7 = 42, where the 5 dates from
  // the start. The text and reasoning split is cleared because this delta has no details; keeping
  // 25 and 15 would not add up to 41.
  EXPECT_EQ(counts(usage), "42/30/5/7 | 41/-/-");
  EXPECT_EQ(usage.raw->at("input_tokens"), 30);
  EXPECT_EQ(usage.raw->at("cache_read_input_tokens"), 5);

  // a cache count arriving later does not make an unknown input count known
  auto partial = convert_anthropic_usage(usage_of(R"({"output_tokens":1})"));
  apply_message_delta_usage(partial, usage_of(R"({"output_tokens":4,"cache_read_input_tokens":5})"));
  EXPECT_EQ(counts(partial), "-/-/5/0 | 4/-/-");

  // An empty delta on an empty usage must not invent zeros. This differs from the first
  // conversion, which sets missing cache counts to 0.
  drelvo::core::Usage empty;
  apply_message_delta_usage(empty, usage_of("{}"));
  EXPECT_EQ(counts(empty), "-/-/-/- | -/-/-");
}

// The kind decides how strictly the content is read. CodeExecution turns a bash result type into
// an error, while BashCodeExecution passes content through unchanged. Type names are
// case-sensitive, so Web_fetch_result is an error too. Web search takes an array as success and
// null as an error, and an array element that is not an object becomes an entry full of nulls.
TEST(AnthropicServerToolResults, Conversions) {
  struct Case {
    ServerToolResultKind kind;
    const char* content;
    // Missing members appear as null, except that code_execution_result fills in an empty content
    // list and a null advisor stop_reason is left out.
    const char* expected;
  } cases[] = {
      {ServerToolResultKind::WebSearch, "[]", "[]"},
      {ServerToolResultKind::WebSearch, "null", R"({"type":"web_search_tool_result_error","errorCode":null} error)"},
      {ServerToolResultKind::WebSearch, R"(["s"])",
       R"([{"url":null,"title":null,"pageAge":null,"encryptedContent":null,"type":null}])"},
      {ServerToolResultKind::WebFetch, R"({"type":"web_fetch_result"})",
       R"({"type":"web_fetch_result","url":null,"retrievedAt":null,"content":{"type":"document","title":null,"citations":null,"source":{"type":null,"mediaType":null,"data":null}}})"},
      {ServerToolResultKind::WebFetch, R"({"type":"Web_fetch_result","error_code":"x"})",
       R"({"type":"web_fetch_tool_result_error","errorCode":"x"} error)"},
      {ServerToolResultKind::CodeExecution, R"({"type":"code_execution_result","stdout":"o","return_code":0})",
       R"({"type":"code_execution_result","stdout":"o","stderr":null,"return_code":0,"content":[]})"},
      {ServerToolResultKind::CodeExecution, R"({"type":"encrypted_code_execution_result","content":null})",
       R"({"type":"encrypted_code_execution_result","encrypted_stdout":null,"stderr":null,"return_code":null,"content":null})"},
      {ServerToolResultKind::CodeExecution, R"({"type":"bash_code_execution_result"})",
       R"({"type":"code_execution_tool_result_error","errorCode":null} error)"},
      {ServerToolResultKind::BashCodeExecution, R"({"type":"anything"})", R"({"type":"anything"})"},
      {ServerToolResultKind::ToolSearch, R"({"content":{},"tool_references":[{"type":"tool_reference","tool_name":"a"}]})",
       R"([{"type":"tool_reference","toolName":"a"}])"},
      {ServerToolResultKind::ToolSearch, R"({"content":[{}],"tool_references":[1]})", R"([{"type":null,"toolName":null}])"},
      {ServerToolResultKind::Advisor, R"({"type":"advisor_result","text":"t","stop_reason":{"k":1}})",
       R"({"type":"advisor_result","text":"t","stopReason":{"k":1}})"},
      {ServerToolResultKind::Advisor, R"({"type":"advisor_result","text":"t","stop_reason":null})",
       R"({"type":"advisor_result","text":"t"})"},
      {ServerToolResultKind::Advisor, R"({"type":"nope","stop_reason":"x","error_code":"e"})",
       R"({"type":"advisor_tool_result_error","errorCode":"e"} error)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result_text(convert_server_tool_result(c.kind, parse_json_value(c.content))), c.expected) << c.content;
}

TEST(AnthropicServerToolResults, Names) {
  using K = ServerToolResultKind;
  auto names_for = [](const char* tools) { return provider_tool_name_map(drelvo::test::tools_of(tools)); };
  const auto none = names_for("[]");
  // With no tools configured the regex variant's name is the fallback, and the code execution
  // variants share one name.
  EXPECT_EQ(server_tool_result_name(K::ToolSearch, none), "tool_search_tool_regex");
  EXPECT_EQ(server_tool_result_name(K::TextEditorCodeExecution, none), "code_execution");
  const auto both = names_for(R"([{"type":"provider","id":"anthropic.tool_search_regex_20251119","name":"re","args":{}},
      {"type":"provider","id":"anthropic.tool_search_bm25_20251119","name":"bm","args":{}},
      {"type":"provider","id":"anthropic.code_execution_20250825","name":"ce","args":{}}])");
  // The renamed bm25 tool wins although the regex tool is listed first.
  EXPECT_EQ(server_tool_result_name(K::ToolSearch, both), "bm");
  EXPECT_EQ(server_tool_result_name(K::BashCodeExecution, both), "ce");
  const auto bm25_plain = names_for(R"([{"type":"provider","id":"anthropic.tool_search_bm25_20251119","name":"tool_search_tool_bm25","args":{}},
      {"type":"provider","id":"anthropic.tool_search_regex_20251119","name":"re","args":{}}])");
  // Here bm25 is listed first but still has its plain name, so the renamed regex tool is used. A
  // custom name counts for more than list order.
  EXPECT_EQ(server_tool_result_name(K::ToolSearch, bm25_plain), "re");
}

TEST(AnthropicContentConversion, Blocks) {
  const auto response = parse_anthropic_response(R"({"id":"m","usage":{},"content":[
    {"type":"thinking","thinking":"hm"},
    {"type":"redacted_thinking","data":{"x":1}},
    {"type":"text","text":"hi","citations":[{"url":"u"}]},
    {"type":"tool_use","id":"t1","name":"f","input":{"b":1,"a":2}},
    {"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"q"}},
    {"type":"web_search_tool_result","tool_use_id":"s1","content":[{"url":"u1","title":"T","page_age":"1d"},{"title":5}]},
    {"type":"mystery","x":1},
    {"type":"mcp_tool_result","tool_use_id":"m1","content":[{"type":"text","text":"r"}],"is_error":false},
    {"type":"mcp_tool_use","id":"m1","name":"old","server_name":"s0","input":{}},
    {"type":"mcp_tool_use","id":"m1","name":"echo","server_name":"srv","input":{}},
    {"type":"mcp_tool_result","tool_use_id":"zz","content":null}
  ]})");
  const auto names = provider_tool_name_map(
      drelvo::test::tools_of(R"([{"type":"provider","id":"anthropic.web_search_20250305","name":"search","args":{}}])"));
  const auto items = convert_anthropic_content_blocks(response.content, names);
  // Eleven blocks give twelve items: the mystery block is dropped, and the web search result adds
  // one source for each of its two entries. The indexes below depend on this count, hence the
  // assertion that ends the test.
  ASSERT_EQ(items.size(), 12u);

  const auto& reasoning = std::get<OutputContent::Reasoning>(items[0].value);
  // A thinking block without a signature still gets the member, set to null.
  EXPECT_EQ(to_json_text(*reasoning.provider_metadata), R"({"anthropic":{"signature":null}})");
  EXPECT_EQ(to_json_text(*std::get<OutputContent::Reasoning>(items[1].value).provider_metadata),
            R"({"anthropic":{"redactedData":{"x":1}}})");
  EXPECT_EQ(std::get<OutputContent::Text>(items[2].value).text, "hi");
  const auto& call = std::get<OutputContent::ToolCall>(items[3].value);
  // The input keeps the order the service sent, with b before a.
  EXPECT_EQ(to_json_text(call.input), R"({"b":1,"a":2})");
  EXPECT_FALSE(call.provider_executed || call.dynamic || call.provider_metadata);
  const auto& server = std::get<OutputContent::ToolCall>(items[4].value);
  // The service says web_search, but the caller named the tool "search", and both the call and its
  // result must carry the caller's name.
  EXPECT_EQ(server.tool_name, "search");
  EXPECT_EQ(server.provider_executed, true);
  const auto& search = std::get<OutputContent::ToolResult>(items[5].value);
  EXPECT_EQ(search.tool_name, "search");
  EXPECT_FALSE(search.is_error);
  const auto& s1 = std::get<OutputContent::Source>(items[6].value);
  const auto& s2 = std::get<OutputContent::Source>(items[7].value);
  EXPECT_EQ(s1.url, "u1");
  EXPECT_EQ(to_json_text(*s1.provider_metadata), R"({"anthropic":{"pageAge":"1d"}})");
  // The second entry has no url and a number for its title; neither is turned into text, yet the
  // source is still listed.
  EXPECT_FALSE(s2.url || s2.title);
  EXPECT_TRUE(s1.id.starts_with("anthropic-source-"));
  // The prefix "anthropic-source-" is 17 characters long, so the rest is the running number, and
  // two sources from one result follow directly on each other.
  EXPECT_EQ(std::stoull(s2.id.substr(17)), std::stoull(s1.id.substr(17)) + 1);
  // the later of two calls with one id names the result found before them
  const auto& mcp_result = std::get<OutputContent::ToolResult>(items[8].value);
  EXPECT_EQ(mcp_result.tool_name, "echo");
  EXPECT_EQ(mcp_result.is_error, false);
  EXPECT_EQ(mcp_result.dynamic, true);
  EXPECT_EQ(to_json_text(*mcp_result.provider_metadata), R"({"anthropic":{"type":"mcp-tool-use","serverName":"srv"}})");
  const auto& mcp_call = std::get<OutputContent::ToolCall>(items[10].value);
  EXPECT_EQ(mcp_call.dynamic, true);
  const auto& orphan = std::get<OutputContent::ToolResult>(items[11].value);
  // No call has the id zz, so the result is kept with an empty name instead of being dropped.
  EXPECT_EQ(orphan.tool_name, "");
  EXPECT_FALSE(orphan.provider_metadata || orphan.is_error);

  // ids never repeat across calls
  const auto again = convert_anthropic_content_blocks(response.content, names);
  // The running number carries on between calls. Starting it again for each response would give
  // two responses the same source ids.
  EXPECT_GT(std::stoull(std::get<OutputContent::Source>(again[6].value).id.substr(17)), std::stoull(s2.id.substr(17)));
  EXPECT_TRUE(convert_anthropic_content_blocks({}, names).empty());
}

TEST(AnthropicContentConversion, StreamMappers) {
  EXPECT_EQ(to_json_text(anthropic_tool_reference(parse_json_value("{}"))), R"({"type":null,"toolName":null})");
  const auto source = anthropic_web_search_source(parse_json_value(R"({"url":"","title":3})"));
  // An empty url is kept as a value, while a title that is not a string is treated as absent.
  EXPECT_EQ(source.url, "");
  EXPECT_FALSE(source.title);
  EXPECT_EQ(source.source_type, "url");
  EXPECT_EQ(to_json_text(*source.provider_metadata), R"({"anthropic":{"pageAge":null}})");
}
