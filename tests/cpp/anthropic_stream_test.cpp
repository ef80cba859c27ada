#include "providers/anthropic/stream.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/anthropic/model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::anthropic;

namespace {

// Events as the service writes them: an "event:" line naming the type, then the data.
std::string event_body(const std::vector<std::string>& data) {
  std::string body;
  for (const auto& d : data) {
    std::string name = "unknown";
    if (const auto at = d.find(R"("type":")"); at != std::string::npos) {
      const auto start = at + 8;
      name = d.substr(start, d.find('"', start) - start);
    }
    body += "event: " + name + "\ndata: " + d + "\n\n";
  }
  return body;
}

std::vector<std::string> stream_of(const std::vector<std::string>& events) {
  test::HttpTestServer server([body = event_body(events)](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}}, body);
  });
  auto settings = anthropic_settings_with_base_url(anthropic_settings_new("sk-test"), server.url(""));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 0, 2};
  const auto model = anthropic_messages_model(settings, "claude-sonnet-4-5");
  auto result = transport::block_on(model->do_stream(test::user_says("hi")));
  return test::drain(result);
}

constexpr const char* kStart =
    R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}})";
constexpr const char* kStop = R"({"type":"message_stop"})";

struct Case {
  const char* name;
  std::vector<std::string> events;
  std::vector<std::string> parts;
};

}  // namespace

TEST(AnthropicStreamReader, EventSequences) {
  const Case cases[] = {
      {"start and stop only",
       {R"({"type":"message_start","message":{"id":"m","model":"c"}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata m - c", "Finish stop/- in=- out=- -"}},
      {"text block, ping and unknown events",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"ping"})", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})",
        R"({"type":"future_thing","index":"x"})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "TextStart 0", R"(TextDelta 0 "a")",
        R"(TextDelta 0 "b")", "TextEnd 0", "Finish stop/end_turn in=10 out=4 -"}},
      {"an event that cannot be read fails the stream; open blocks end",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})",
        R"({"type":"content_block_delta","index":-1,"delta":{}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "TextStart 0", R"(TextDelta 0 "a")",
        "Error invalid response data: invalid value*", "TextEnd 0", "Finish error/- in=- out=- -"}},
      {"thinking with signatures; a block of signatures only gives nothing",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s1"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":"s2"}})",
        R"({"type":"content_block_stop","index":1})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "ReasoningStart 0", R"(ReasoningDelta 0 "hm")",
        "ReasoningEnd 0", "Finish stop/- in=10 out=1 -"}},
      {"tool input split over events; bad JSON gives the empty object",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t1","name":"f","input":{}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"x\":"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t2","name":"g","input":{}}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{oops"}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "ToolInputStart t1 f",
        R"(ToolInputDelta t1 "{\"x\":")", R"(ToolInputDelta t1 "1}")", "ToolInputEnd t1", R"(ToolCall t1 f {"x":1})",
        "ToolInputStart t2 g", R"(ToolInputDelta t2 "{oops")", "ToolInputEnd t2", "ToolCall t2 g {}",
        "Finish tool-calls/tool_use in=10 out=9 -"}},
      {"server tool call, its result with sources, MCP call and result; their inputs come in pieces",
       {kStart,
        R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s1","name":"web_search","input":{}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"query\":"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"\"q\"}"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"s1","content":[{"type":"web_search_result","url":"https://a","title":"A"}]}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"content_block_start","index":2,"content_block":{"type":"mcp_tool_use","id":"m1","name":"look","server_name":"srv","input":{}}})",
        R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"k\":1}"}})",
        R"({"type":"content_block_stop","index":2})",
        R"({"type":"content_block_start","index":3,"content_block":{"type":"mcp_tool_result","tool_use_id":"m1","content":"ok","is_error":false}})",
        R"({"type":"content_block_stop","index":3})",
        // without pieces the start's input stands
        R"({"type":"content_block_start","index":4,"content_block":{"type":"server_tool_use","id":"s2","name":"web_search","input":{"query":"r"}}})",
        R"({"type":"content_block_stop","index":4})",
        kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", R"(ToolCall s1 web_search {"query":"q"})",
        "ToolResult s1 *", "Source anthropic-source-* https://a A", R"(ToolCall m1 look {"k":1}*)", "ToolResult m1 look *",
        R"(ToolCall s2 web_search {"query":"r"})", "Finish stop/- in=10 out=1 -"}},
      {"error event ends the stream",
       {kStart, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"text":"late"}})"},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "Error *Overloaded*", "Finish error/- in=- out=- -"}},
      {"cut before message_stop and before a stop reason",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"text":"par"}})"},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "TextStart 0", R"(TextDelta 0 "par")",
        "Error *ended before*", "TextEnd 0", "Finish error/- in=- out=- -"}},
      {"tool inputs cut by max_tokens, or started again, end without their calls",
       {kStart,
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t1","name":"f","input":{}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"x\":"}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t2","name":"f","input":{}}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"y\":"}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"server_tool_use","id":"s1","name":"web_search","input":{}}})",
        R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":4}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "ToolInputStart t1 f",
        R"(ToolInputDelta t1 "{\"x\":")", "ToolInputEnd t1", "ToolInputStart t2 f", R"(ToolInputDelta t2 "{\"y\":")",
        "ToolInputEnd t2", "Finish length/max_tokens in=10 out=4 -"}},
      {"cut after the stop reason keeps it",
       {kStart, R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":3}})"},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "Finish length/max_tokens in=10 out=3 -"}},
      {"a delta for a block never started starts it; a block started again first ends",
       {kStart, R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b"}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"t"}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "TextStart 0", R"(TextDelta 0 "a")",
        "TextEnd 0", "TextStart 0", R"(TextDelta 0 "b")", "ReasoningStart 1", R"(ReasoningDelta 1 "t")",
        "TextEnd 0", "ReasoningEnd 1", "Finish stop/- in=10 out=1 -"}},
      {"text for a thinking block fails the stream",
       {kStart, R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x",
        "Error invalid response data: stream event: text delta for block 0 of another kind",
        "Finish error/- in=- out=- -"}},
      {"delta usage with input side counts",
       {kStart,
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":25,"output_tokens":3}})",
        R"({"type":"message_start","message":{"id":"again","model":"c"}})", kStop},
       {"StreamStart warnings=0", "ResponseMetadata msg_1 - claude-x", "Finish stop/end_turn in=25 out=3 -"}},
  };
  for (const auto& c : cases) test::expect_parts(stream_of(c.events), c.parts, c.name);
}

TEST(AnthropicStreamEvents, ShapeRules) {
  using E = StreamEvent;
  EXPECT_TRUE(std::holds_alternative<E::ContentBlockStop>(
      parse_anthropic_stream_event(R"({"index":0,"type":"content_block_stop"})").value));
  EXPECT_TRUE(std::holds_alternative<E::Other>(parse_anthropic_stream_event(R"({"type":"Message_stop"})").value));
  // Members no kind reads are skipped however deep they nest.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(std::holds_alternative<E::MessageStop>(
      parse_anthropic_stream_event("{\"type\":\"message_stop\",\"x\":" + deep + "}\n").value));
  const auto big = parse_anthropic_stream_event(R"({"type":"content_block_stop","index":18446744073709551615})");
  EXPECT_EQ(std::get<E::ContentBlockStop>(big.value).index, UINT64_MAX);
  const auto d = parse_anthropic_stream_event(
      R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"t","partial_json":null}})");
  const auto& delta = std::get<E::ContentBlockDelta>(d.value).delta;
  EXPECT_EQ(delta.text, "t");
  EXPECT_FALSE(delta.partial_json || delta.thinking || delta.signature);

  for (const char* bad : {
           R"({"index":0})",
           R"({"type":"message_stop","type":"message_stop"})",
           R"({"type":null})",
           R"({"type":"content_block_stop","index":1.5})",
           R"({"type":"content_block_stop","index":"1"})",
           R"({"type":"content_block_stop","index":-1})",
           R"({"type":"content_block_stop","index":0,"index":0})",
           R"({"type":"message_stop","x":1,"x":2})",
           R"({"type":"ping","x":{"y":1,"y":1}})",
           R"({"type":"content_block_delta","index":0,"delta":{"partial_json":3}})",
           R"({"type":"message_delta"})",
           R"({"type":"message_start","message":{"id":"m"}})",
           R"({"type":"error","error":{"type":"x"}})",
           R"({"type":"content_block_start","index":0,"content_block":{"text":""}})",
           R"({"type":"message_stop"} {})",
           "[]",
       })
    EXPECT_THROW(parse_anthropic_stream_event(bad), core::JsonReadError) << bad;
}
