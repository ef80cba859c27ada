/*
 * Tests the router, which picks one child model and may go on to others, and the MoA model, which
 * asks reference models and hands their answers to an aggregator. Outcomes are queued on scripted
 * children, block_on waits for the call's result, and the children's recorded calls then show who
 * was asked and with what. Queues and call counts live in the children, so later steps of a test
 * build on earlier ones. The cancellation test uses co_spawn instead, since it has to act while
 * the call is running.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/generate/moa_model.hpp"
#include "core/generate/router_model.hpp"
#include "core/json/json_writer.hpp"
#include "support/scripted_model.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::core;
using test_support::ScriptedModel;

namespace {

// The tests keep this pointer after passing it to the model under test, so both share one child:
// answers can be queued and calls counted after the model is built.
std::shared_ptr<ScriptedModel> child(const std::string& id) { return std::make_shared<ScriptedModel>("p", id); }

// model_id becomes the heading of a reference's section in MoA; without it the heading falls back
// to the reference's position, as in "ref-2".
GenerateResult text_answer(const std::string& text, std::optional<std::string> model_id = std::nullopt) {
  GenerateResult r;
  r.content.push_back(OutputContent::Text{text, std::nullopt});
  r.response.model_id = std::move(model_id);
  r.finish_reason.unified = UnifiedFinishReason::Stop;
  return r;
}

CallOptions options_with_prompt(const std::string& text) {
  CallOptions o;
  LanguageModelPromptMessage m;
  m.content.push_back(ContentPart::Text{text, std::nullopt});
  o.prompt.push_back(std::move(m));
  return o;
}

std::string text_of(const GenerateResult& r) {
  std::string t;
  for (const auto& c : r.content)
    if (auto* x = std::get_if<OutputContent::Text>(&c.value)) t += x->text;
  return t;
}

RouterSettings settings(std::optional<RouterFfiConfig> config, std::size_t n) { return router_settings(config, n); }

}  // namespace

// The highest weight wins and a tie goes to the earlier model: {0.2, 0.9, 0.9} picks 1. The
// weights need not match the models in number: with {-1.0} for two models the one without a weight
// wins, and in {5, 1, 9, 3} for two models the 9 is out of reach, so 5 picks 0.
TEST(Router, WeightedSelection) {
  struct Case {
    std::size_t models;
    std::vector<double> weights;
    std::size_t picked;
  } cases[] = {
      {3, {0.2, 0.9, 0.9}, 1}, {2, {-1.0}, 1}, {2, {5, 1, 9, 3}, 0}, {2, {1.0, 1.0}, 0}, {1, {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<LanguageModelPtr> models;
    for (std::size_t i = 0; i < c.models; ++i) models.push_back(child("m"));
    EXPECT_EQ(WeightedStrategy(c.weights).select({}, models), c.picked);
  }
  EXPECT_THROW(RuleStrategy().select({}, {}), CoreError);
}

TEST(Router, FallsBackInListOrder) {
  auto a = child("a"), b = child("b"), c = child("c");
  RouterFfiConfig weighted;
  weighted.router = "weighted";
  weighted.weights = std::vector<double>{0, 1, 0};
  // Weights {0, 1, 0} make b the first choice; after it fails the walk takes the rest in list
  // order, which gives b, a, c rather than a, b, c.
  const auto router = make_router_model({a, b, c}, settings(weighted, 3));
  EXPECT_EQ(router->provider(), "router");

  b->answer(CoreError::timeout("b"));
  a->answer(CoreError::other("a"));
  c->answer(text_answer("from c"));
  EXPECT_EQ(text_of(transport::block_on(router->do_generate(options_with_prompt("x")))), "from c");
  EXPECT_EQ(a->call_count(), 1u);
  EXPECT_EQ(c->call_count(), 1u);

  // Everything fails: the last child tried gives the error, which names
  // the earlier ones in the order tried.
  b->answer(CoreError::api_call(ApiCallError{503, std::nullopt, "b", std::nullopt, std::nullopt, std::nullopt, true}));
  a->answer(CoreError::other("a"));
  c->answer(CoreError::api_call(ApiCallError{429, "slow", "", std::nullopt, "req-c", 1000, true}));
  try {
    transport::block_on(router->do_generate(options_with_prompt("x")));
    FAIL();
  } catch (const CoreError& e) {
    ASSERT_TRUE(e.api());
    // The last error keeps its own status, request id and retry delay; only the message gains the
    // note. c's message is empty, so the note stands alone, and the numbers are list positions: b
    // is model 1 although it was tried first.
    EXPECT_EQ(*e.api(), (ApiCallError{429, "slow", "(earlier router failures: model 1: API call error: HTTP 503: b; model 0: a)",
                                      std::nullopt, "req-c", 1000, true}));
  }

  // A caller that went away stops the walk after the child in flight.
  b->answer(CoreError::aborted());
  CallOptions cancelled = options_with_prompt("x");
  cancelled.cancel_signal.emplace();
  cancelled.cancel_signal->fire();
  EXPECT_THROW(transport::block_on(router->do_generate(cancelled)), CoreError);
  // Counts are running totals: a and c reached 2 in the two walks before, and staying there shows
  // that neither was asked this time.
  EXPECT_EQ(a->call_count(), 2u);
  EXPECT_EQ(c->call_count(), 2u);

  // No fallback: the picked child's error, nobody else called.
  RouterFfiConfig none;
  none.fallback = "none";
  auto d = child("d"), e = child("e");
  d->answer(CoreError::other("d"));
  const auto strict = make_router_model({d, e}, settings(none, 2));
  EXPECT_THROW(transport::block_on(strict->do_generate(options_with_prompt("x"))), CoreError);
  EXPECT_EQ(e->call_count(), 0u);

  // Streams never fall back.
  d->stream(CoreError::other("d"));
  const auto streaming = make_router_model({d, e}, settings(std::nullopt, 2));
  EXPECT_THROW(transport::block_on(streaming->do_stream(options_with_prompt("x"))), CoreError);
  EXPECT_EQ(e->call_count(), 0u);
  EXPECT_THROW(make_router_model({}, settings(std::nullopt, 0)), CoreError);
  EXPECT_EQ(streaming->describe().api_key_source, "unknown");
}

TEST(Moa, AggregatorPromptWarningsAndUsage) {
  auto r0 = child("r0"), r1 = child("r1"), r2 = child("r2"), agg = child("agg");
  r0->answer(CoreError::other("down"));
  GenerateResult yes = text_answer("Yes.", "m-a");
  yes.usage.input_tokens.total = 10;
  r1->answer(yes);
  GenerateResult tool_only;
  tool_only.content.push_back(OutputContent::ToolCall{"c", "t", Json::object(), {}, {}, {}, {}});
  r2->answer(tool_only);
  GenerateResult final_answer = text_answer("final");
  final_answer.usage.input_tokens.total = 5;
  final_answer.usage.output_tokens.total = 7;
  final_answer.usage.raw = Json::object();
  final_answer.warnings.push_back(Warning{Warning::Other{"agg"}});
  agg->answer(final_answer);

  MoaConfig config;
  const MoaModel moa({r0, r1, r2}, agg, config);
  CallOptions options = options_with_prompt("question");
  // An empty tool list is still a set optional, which lets the checks below tell kept tools from
  // removed ones without a real tool.
  options.tools = std::vector<Tool>{};
  const GenerateResult r = transport::block_on(moa.do_generate(options));
  EXPECT_EQ(text_of(r), "final");
  // Input is 10 from r1 plus 5 from the aggregator; output is the aggregator's 7, since the
  // references set none. The raw usage set on the aggregator's answer does not survive the sum.
  EXPECT_EQ(r.usage.input_tokens.total, 15u);
  EXPECT_EQ(r.usage.output_tokens.total, 7u);
  EXPECT_FALSE(r.usage.raw);
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(std::get<Warning::Other>(r.warnings[1].value).message, "moa reference 0 failed: down");

  // References lose the tools; the aggregator keeps them and gets one extra user message.
  EXPECT_FALSE(r1->calls().at(0).tools);
  const CallOptions seen = agg->calls().at(0);
  EXPECT_TRUE(seen.tools);
  ASSERT_EQ(seen.prompt.size(), 2u);
  EXPECT_EQ(seen.prompt[1].role, Role::User);
  const auto& appended = std::get<ContentPart::Text>(seen.prompt[1].content.at(0).value).text;
  // The failed r0 gets no section but still counts in the numbering, so r2, which has no model id,
  // is "ref-2". Its tool call gives no text, which leaves a heading with nothing under it.
  EXPECT_EQ(appended, moa_reference_message(std::nullopt, {{"m-a", "Yes."}, {"ref-2", ""}}));
  // The heading follows 226 characters of default text, used when no prompt is given; rewording
  // that text to another length moves this offset.
  EXPECT_EQ(appended.substr(226), "\n\n# Reference model responses\n\n## m-a\nYes.\n\n## ref-2\n\n");
  EXPECT_EQ(moa_reference_message(std::string(), {}), "\n\n# Reference model responses\n");
}

TEST(Moa, FailureModes) {
  auto r0 = child("r0"), r1 = child("r1"), agg = child("agg");
  MoaConfig fast;
  fast.fail_mode = MoaFailMode::FailFast;
  r0->answer(CoreError::other("first"));
  r1->answer(text_answer("ok"));
  try {
    transport::block_on(MoaModel({r0, r1}, agg, fast).do_generate(options_with_prompt("q")));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.text(), "first");
  }
  EXPECT_EQ(r1->call_count(), 1u);  // every reference ran
  EXPECT_EQ(agg->call_count(), 0u);

  r0->answer(CoreError::other("x"));
  r1->answer(CoreError::other("y"));
  try {
    // With the default config one failed reference is tolerated while another answers. Here both
    // fail, so the call throws one message that lists them by position.
    transport::block_on(MoaModel({r0, r1}, agg, MoaConfig{}).do_generate(options_with_prompt("q")));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.display(), "moa: all reference models failed: reference 0: x; reference 1: y");
  }

  // The caller went away while the references ran: the aggregator is not asked.
  r0->answer(text_answer("ok"));
  r1->answer(text_answer("ok"));
  CallOptions cancelled = options_with_prompt("q");
  cancelled.cancel_signal.emplace();
  cancelled.cancel_signal->fire();
  for (bool stream : {false, true}) {
    const MoaModel moa({r0, r1}, agg, MoaConfig{});
    try {
      if (stream) {
        transport::block_on(moa.do_stream(cancelled));
      } else {
        transport::block_on(moa.do_generate(cancelled));
      }
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::Aborted);
    }
  }
  EXPECT_EQ(agg->call_count(), 0u);

  // No references: the aggregator sees the caller's prompt unchanged.
  agg->answer(text_answer("alone"));
  transport::block_on(MoaModel({}, agg, MoaConfig{}).do_generate(options_with_prompt("q")));
  EXPECT_EQ(agg->calls().back().prompt.size(), 1u);
}

TEST(Moa, ReferencesRunConcurrently) {
  std::vector<LanguageModelPtr> refs;
  for (int i = 0; i < 4; ++i) {
    auto r = child("r" + std::to_string(i));
    r->delay(std::chrono::milliseconds(300));
    r->answer(text_answer("a"));
    refs.push_back(r);
  }
  const auto start = std::chrono::steady_clock::now();
  transport::block_on(MoaModel(refs, child("agg"), MoaConfig{}).do_generate(options_with_prompt("q")));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Four delays of 300 ms in turn would take 1200 ms, so the 1000 ms bound fails a sequential run
  // and leaves a concurrent one about 700 ms to spare.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));  // about one delay, not four
}

TEST(Moa, CancellingTheCallStopsEveryReference) {
  namespace asio = boost::asio;
  std::vector<LanguageModelPtr> refs;
  for (int i = 0; i < 3; ++i) {
    auto r = child("r" + std::to_string(i));
    // This is far longer than the 5 second wait below, so an end within that wait cannot come from
    // the delay running out.
    r->delay(std::chrono::seconds(30));
    refs.push_back(r);
  }
  const MoaModel moa(refs, child("agg"), MoaConfig{});
  auto strand = asio::make_strand(transport::runtime_executor());
  // The task's frames still go away after its handler has run: the signal
  // lives as long as the handler.
  auto signal = std::make_shared<asio::cancellation_signal>();
  // Shared with the handler, so the promise still exists if the wait below times out and the test
  // returns before the handler runs.
  auto ended = std::make_shared<std::promise<std::exception_ptr>>();
  auto outcome = ended->get_future();
  const CallOptions options = options_with_prompt("q");
  asio::co_spawn(strand, moa.do_generate(options),
                 asio::bind_cancellation_slot(signal->slot(), [signal, ended](std::exception_ptr e, GenerateResult) {
                   ended->set_value(std::move(e));
                 }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A cancellation signal is not thread-safe: emit has to run on the strand that runs the
  // coroutine, not on the test thread.
  asio::dispatch(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THROW(std::rethrow_exception(outcome.get()), boost::system::system_error);
}

TEST(Moa, StreamStartsWithReferenceWarningsAndAddsUsage) {
  auto r0 = child("r0"), agg = child("agg");
  r0->answer(CoreError::other("gone"));
  auto r1 = child("r1");
  GenerateResult used = text_answer("x");
  used.usage.input_tokens.total = 2;
  r1->answer(used);
  StreamPart::Finish finish;
  finish.usage.input_tokens.total = 1;
  agg->stream(std::deque<StreamItem>{StreamItem(StreamPart(StreamPart::StreamStart{{Warning{Warning::Other{"own"}}}})),
                                      StreamItem(StreamPart(StreamPart::TextDelta{"0", "hi", {}})),
                                      StreamItem(StreamPart(finish))});
  StreamResult s = transport::block_on(MoaModel({r0, r1}, agg, MoaConfig{}).do_stream(options_with_prompt("q")));
  std::vector<std::string> texts;
  while (auto item = transport::block_on(s.stream->next())) {
    std::string t;
    serialize_stream_part(std::get<StreamPart>(*item), t);
    texts.push_back(t);
  }
  // The aggregator's own StreamStart carries the warning "own", but the one that comes out holds
  // only the reference failure. The Finish total of 3 is 1 from the aggregator plus 2 from r1.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"({"StreamStart":{"warnings":[{"Other":{"message":"moa reference 0 failed: gone"}}]}})");
  EXPECT_EQ(texts[1], R"({"TextDelta":{"id":"0","delta":"hi"}})");
  EXPECT_NE(texts[2].find(R"("input_tokens":{"total":3})"), std::string::npos);
}
