/*
 * Runs a canned model through the abstract language model interface with no network, and pins the
 * JSON text of generate results, stream parts and call options. Each call returns a coroutine that
 * run() drives to its end on an event loop of its own, after which the helpers serialize what came
 * back. Texts are compared whole where member order and nulls matter, and by fragment where one
 * item's own rules are in question.
 */
#include "core/model/language_model.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>

#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

// A model that answers from memory, as combinators and tests build them.
class EchoModel final : public LanguageModelV4 {
 public:
  std::string_view provider() const override { return "echo"; }
  std::string_view model_id() const override { return "echo-1"; }
  // The options are taken by reference and the body starts when run() drives the coroutine, so the
  // caller's object has to outlive that run.
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const override {
    // Since this is a coroutine, the throw does not leave the call itself: it is stored and comes
    // out where the result is awaited, here through run().
    if (options.prompt.empty()) throw CoreError::invalid_prompt("empty");
    GenerateResult r;
    r.content.push_back(OutputContent::Text{"echo", std::nullopt});
    r.finish_reason.unified = UnifiedFinishReason::Stop;
    co_return r;
  }
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions&) const override {
    auto stream = std::make_unique<ListPartStream>();
    stream->push(StreamPart::TextDelta{"0", "a", std::nullopt});
    // An error is an ordinary item of the stream, queued behind the text delta, so the reader gets
    // the delta first and then the error as a value, not as an exception.
    stream->push(CoreError::other("cut"));
    co_return StreamResult{std::nullopt, std::move(stream), std::nullopt};
  }
  ProviderRecord describe() const override { return {std::string(provider()), std::string(model_id())}; }
};

// Starts the coroutine on a fresh io_context and blocks until no work is left. The completion
// handler stores either the value or the exception in locals, which stay alive because io.run()
// returns before this function does.
template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    error = e;
    // On failure v is just a default-constructed T, so it is kept only when there is no exception.
    if (!e) out = std::move(v);
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

std::string model_result_text(const GenerateResult& r) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The serializer writes a named member, not a bare value, so an object must be open around it.
  serialize_generate_result("raw", r, w);
  w.end_object();
  return out;
}

CallOptions prompt_only() {
  CallOptions o;
  o.prompt.push_back({Role::User, {ContentPart::Text{"hi", std::nullopt}}, std::nullopt});
  return o;
}

}  // namespace

TEST(LanguageModel, CallsThroughTheInterface) {
  const LanguageModelPtr model = std::make_shared<EchoModel>();
  EXPECT_EQ(model->specification_version(), "v4");
  // describe() fills in the provider and the model id alone, so this is the default of the record.
  EXPECT_EQ(model->describe().api_key_source, "unknown");

  const CallOptions options = prompt_only();
  // Absent metadata of the text item is left out altogether, while absent members of the result
  // itself are written as null.
  EXPECT_EQ(model_result_text(run(model->do_generate(options))),
            R"({"raw":{"content":[{"Text":{"text":"echo"}}],"finish_reason":{"unified":"stop","raw":null},)"
            R"("usage":{"input_tokens":{"total":null},"output_tokens":{"total":null}},"warnings":[],)"
            R"("provider_metadata":null,"response":{"id":null,"timestamp":null,"model_id":null},)"
            R"("request_body":null,"response_headers":null}})");
  // The temporary options live until the end of the full expression, which includes the run that
  // reads them.
  EXPECT_THROW(run(model->do_generate(CallOptions{})), CoreError);

  StreamResult streamed = run(model->do_stream(options));
  std::vector<std::string> items;
  // An empty item marks the end of the stream; an error item does not stop the loop, so anything
  // queued after it would be collected too.
  for (;;) {
    auto item = run(streamed.stream->next());
    if (!item) break;
    if (const auto* part = std::get_if<StreamPart>(&*item)) {
      // The serializer writes straight into the new, empty string that emplace_back returns.
      serialize_stream_part(*part, items.emplace_back());
    } else {
      items.push_back(std::get<CoreError>(*item).display());
    }
  }
  EXPECT_EQ(items, (std::vector<std::string>{R"({"TextDelta":{"id":"0","delta":"a"}})", "cut"}));
}

TEST(GenerateResult, ItemsKeepTheirOwnOmissionRules) {
  GenerateResult r;
  r.content = {
      OutputContent::Source{"s", "url", std::nullopt, std::nullopt, std::nullopt},
      OutputContent::Reasoning{"why", std::nullopt},
      OutputContent::ToolCall{"c", "f", Json::object(), false, std::nullopt, std::nullopt, std::nullopt},
      OutputContent::ToolResult{"c", "f", Json(2), std::nullopt, true, std::nullopt, Json(nullptr)},
      OutputContent::File{GeneratedFileData::Text{"t"}, "text/plain", std::nullopt},
  };
  r.response_headers = StringMap<std::string>{{"a", "b"}};
  const std::string text = model_result_text(r);
  EXPECT_NE(text.find(R"({"Source":{"id":"s","source_type":"url","url":null,"title":null}})"), std::string::npos);
  EXPECT_NE(text.find(R"({"Reasoning":{"text":"why","provider_metadata":null}})"), std::string::npos);
  EXPECT_NE(text.find(R"({"ToolCall":{"tool_call_id":"c","tool_name":"f","input":{},"provider_executed":false}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"ToolResult":{"tool_call_id":"c","tool_name":"f","result":2,"preliminary":true,"provider_metadata":null}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"File":{"data":{"Text":{"text":"t"}},"media_type":"text/plain"}})"), std::string::npos);
  EXPECT_NE(text.find(R"("response_headers":{"a":"b"})"), std::string::npos);
}

TEST(CallOptions, JsonValue) {
  CallOptions o = prompt_only();
  o.call_id = "call-1";
  // Neither the call id nor the cancel signal has a place in the JSON value: both are set here,
  // and the text still has its 19 members.
  o.cancel_signal = CancelSignal();
  const char* prompt_only_text =
      R"({"prompt":[{"role":"user","content":[{"type":"text","text":"hi"}],"provider_options":null}],)"
      R"("max_output_tokens":null,"temperature":null,"stop_sequences":null,"top_p":null,"top_k":null,)"
      R"("presence_penalty":null,"frequency_penalty":null,"response_format":null,"seed":null,"tools":null,)"
      R"("tool_choice":"auto","headers":null,"provider_options":null,"reasoning":null,"body_overrides":null,)"
      R"("max_retries":null,"timeout":null,"include_raw_chunks":null})";
  const Json value = call_options_to_value(o);
  EXPECT_EQ(value.size(), 19u);
  EXPECT_EQ(to_json_text(value), prompt_only_text);

  // JSON has no NaN, so the temperature comes out as null, just like an unset one.
  o.temperature = std::nan("");
  o.top_k = 3;
  // The largest 64-bit value has no exact double, so the match below holds only if the seed stays
  // an integer all the way; top_k, by contrast, is written as 3.0.
  o.seed = std::numeric_limits<std::uint64_t>::max();
  // An empty list is a value of its own and must not collapse into null.
  o.stop_sequences = std::vector<std::string>{};
  o.session_id = "s";
  o.include_raw_chunks = false;
  o.timeout = TimeoutConfiguration{std::nullopt, std::nullopt, 5};
  o.reasoning = ReasoningEffort::XHigh;
  o.tool_choice = {ToolChoice::Kind::Tool, "f"};
  o.headers = StringMap<std::string>{{"x", "1"}};
  const std::string text = to_json_text(call_options_to_value(o));
  // The session id is the one member that is left out when unset, so setting it raises the count
  // from 19 to 20. Its place is between the timeout and include_raw_chunks.
  EXPECT_EQ(call_options_to_value(o).size(), 20u);
  for (const char* member : {R"("temperature":null)", R"("top_k":3.0)", R"("seed":18446744073709551615)",
                             R"("stop_sequences":[])", R"("tool_choice":{"type":"tool","toolName":"f"})",
                             R"("headers":{"x":"1"})", R"("reasoning":"xhigh")",
                             R"("timeout":{"total_ms":null,"first_chunk_ms":null,"chunk_ms":5},"session_id":"s","include_raw_chunks":false})"})
    EXPECT_NE(text.find(member), std::string::npos) << member;
}
