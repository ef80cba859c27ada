#include "core/generate/moa_model.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <exception>

#include "core/generate/call_budget.hpp"
#include "core/recording/recorder_slot.hpp"

namespace drelvo::core {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kBuiltInInstructions =
    "You are an aggregation assistant. Synthesize the reference model responses below into a single high-quality "
    "answer. Resolve conflicts by preferring the most accurate reasoning; do not mention the reference models unless "
    "asked.";

// Adds the references' usage to a stream's finish parts and opens the stream
// with the references' warnings; the aggregator's own stream start is dropped.
class MoaStream final : public PartStream {
 public:
  MoaStream(std::unique_ptr<PartStream> inner, std::vector<Warning> warnings, Usage usage)
      : inner_(std::move(inner)), warnings_(std::move(warnings)), usage_(std::move(usage)) {}

  asio::awaitable<std::optional<StreamItem>> next() override {
    if (!started_) {
      started_ = true;
      co_return StreamItem(StreamPart(StreamPart::StreamStart{std::move(warnings_)}));
    }
    if (ended_) co_return std::nullopt;
    for (;;) {
      std::optional<StreamItem> item = co_await inner_->next();
      if (!item) {
        ended_ = true;
        co_return std::nullopt;
      }
      if (std::holds_alternative<CoreError>(*item)) {
        ended_ = true;
        co_return item;
      }
      StreamPart& part = std::get<StreamPart>(*item);
      if (std::holds_alternative<StreamPart::StreamStart>(part.value)) continue;
      if (auto* finish = std::get_if<StreamPart::Finish>(&part.value)) finish->usage = add_usage(finish->usage, usage_);
      co_return item;
    }
  }

 private:
  std::unique_ptr<PartStream> inner_;
  std::vector<Warning> warnings_;
  Usage usage_;
  bool started_ = false;
  bool ended_ = false;
};

// Every reference failed: one error that keeps each of theirs. When all are
// service errors it is one too, carrying what they agree on, so that a
// caller can still tell a shared 429 from a mix; when all ran out of time,
// it is a timeout.
CoreError all_references_failed(const std::vector<CoreError>& errors) {
  const bool all_api =
      std::all_of(errors.begin(), errors.end(), [](const CoreError& e) { return e.api() != nullptr; });
  const bool all_timeouts = std::all_of(errors.begin(), errors.end(),
                                        [](const CoreError& e) { return e.kind() == CoreErrorKind::Timeout; });
  std::string message = "moa: all reference models failed";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    message += i == 0 ? ": " : "; ";
    message += "reference " + std::to_string(i) + ": ";
    message += all_api ? display_api_call_detail(*errors[i].api()) : errors[i].display();
  }
  if (all_timeouts) return CoreError::timeout(std::move(message));
  if (!all_api) return CoreError::other(std::move(message));
  ApiCallError joined = *errors.front().api();
  joined.message = std::move(message);
  for (const CoreError& e : errors) {
    const ApiCallError& a = *e.api();
    if (a.status_code != joined.status_code) joined.status_code.reset();
    if (a.provider_code != joined.provider_code) joined.provider_code.reset();
    if (a.response_body != joined.response_body) joined.response_body.reset();
    if (a.request_id != joined.request_id) joined.request_id.reset();
    // A new attempt helps only once every reference may answer again.
    joined.is_retryable = joined.is_retryable && a.is_retryable;
    if (a.retry_after_ms && (!joined.retry_after_ms || *a.retry_after_ms > *joined.retry_after_ms))
      joined.retry_after_ms = a.retry_after_ms;
  }
  return CoreError::api_call(std::move(joined));
}

struct ReferenceOutcome {
  GenerateResult result;
  std::exception_ptr error;
};

// The reference calls of one phase and what they leave. The calls and the
// waiting phase share it, so nothing a call touches lives in the phase's
// frame, which is freed as soon as the phase resumes (possibly on another
// thread, before the code that started the calls has returned). The calls
// run on one strand, which also serialises their ends and the forwarding of
// a cancellation.
template <class Handler>
struct ReferenceCalls {
  ReferenceCalls(const asio::any_io_executor& executor, std::vector<LanguageModelPtr> m, CallOptions o, Handler h)
      : strand(asio::make_strand(executor)),
        models(std::move(m)),
        options(std::move(o)),
        outcomes(models.size()),
        signals(models.size()),
        pending(models.size()),
        waiter(std::move(h)) {}

  asio::strand<asio::any_io_executor> strand;
  std::vector<LanguageModelPtr> models;
  CallOptions options;
  std::vector<ReferenceOutcome> outcomes;
  std::deque<asio::cancellation_signal> signals;
  std::size_t pending;
  std::optional<Handler> waiter;
};

// Runs every model's `do_generate` at once and completes with their
// outcomes, in model order, when the last has ended. A cancellation of the
// waiting task reaches every call, and the wait still lasts until all have
// ended. (A ranged parallel group of Boost 1.81 reads its range after the
// last completion has resumed the waiter, whose frame may be gone by then.)
asio::awaitable<std::vector<ReferenceOutcome>> generate_all(std::vector<LanguageModelPtr> models,
                                                            CallOptions options) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto start = [executor](auto handler, std::vector<LanguageModelPtr> models, CallOptions options) {
    using Handler = decltype(handler);
    using Calls = ReferenceCalls<Handler>;
    auto calls = std::make_shared<Calls>(executor, std::move(models), std::move(options), std::move(handler));
    auto slot = asio::get_associated_cancellation_slot(*calls->waiter);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Calls>(calls)](asio::cancellation_type type) {
        if (auto c = weak.lock()) {
          asio::dispatch(c->strand, [c, type] {
            for (auto& signal : c->signals) signal.emit(type);
          });
        }
      });
    }
    auto finish = [](const std::shared_ptr<Calls>& c) {
      Handler waiter = std::move(*c->waiter);
      c->waiter.reset();
      const auto ex = asio::get_associated_executor(waiter, c->strand.get_inner_executor());
      asio::post(ex, [waiter = std::move(waiter), outcomes = std::move(c->outcomes)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(waiter);
        if (slot.is_connected()) slot.clear();
        std::move(waiter)(std::move(outcomes));
      });
    };
    // The last step here: from now on the calls may end, and the waiter
    // resume, on any thread.
    asio::dispatch(calls->strand, [calls, finish] {
      if (calls->models.empty()) finish(calls);
      for (std::size_t i = 0; i < calls->models.size(); ++i) {
        asio::co_spawn(calls->strand, calls->models[i]->do_generate(calls->options),
                       asio::bind_cancellation_slot(
                           calls->signals[i].slot(),
                           [calls, finish, i](std::exception_ptr error, GenerateResult result) {
                             calls->outcomes[i] = ReferenceOutcome{std::move(result), std::move(error)};
                             if (--calls->pending == 0) finish(calls);
                           }));
      }
    });
  };
  // Named, not temporaries of the awaited expression: g++ 12 may destroy
  // those twice (here the executor the initiation holds).
  auto all_ended = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::vector<ReferenceOutcome>)>(
      std::move(start), asio::use_awaitable, std::move(models), std::move(options));
  co_return co_await std::move(all_ended);
}

}  // namespace

std::string moa_reference_message(const std::optional<std::string>& instructions,
                                  const std::vector<std::pair<std::string, std::string>>& answers) {
  std::string text = instructions ? *instructions : std::string(kBuiltInInstructions);
  text += "\n\n# Reference model responses\n";
  for (const auto& [label, answer] : answers) {
    text += "\n## ";
    text += label;
    text += '\n';
    text += answer;
    text += '\n';
  }
  return text;
}

MoaModel::MoaModel(std::vector<LanguageModelPtr> references, LanguageModelPtr aggregator, MoaConfig config)
    : references_(std::move(references)), aggregator_(std::move(aggregator)), config_(std::move(config)) {}

ProviderRecord MoaModel::describe() const { return new_provider_record(config_.provider_name, config_.model_id); }

asio::awaitable<MoaModel::ReferencePhase> MoaModel::run_references(const CallOptions& options,
                                                                    const CallBudget& budget,
                                                                    bool streaming) const {
  ReferencePhase phase;
  if (references_.empty()) co_return phase;

  // The references end by themselves when the call's time is up: each gets
  // what is left of it (for a stream, of its time to the first chunk).
  CallOptions ref_options = streaming ? budget.before_first_chunk(options) : budget.for_child(options);
  if (config_.strip_reference_tools) {
    ref_options.tools.reset();
    ref_options.tool_choice = ToolChoice{};
  }

  // All reference calls run at once; the phase waits for every one of them.
  auto calls = generate_all(references_, std::move(ref_options));
  std::vector<ReferenceOutcome> outcomes = co_await std::move(calls);
  // The caller went away (a dropped stream, Ctrl-C): no aggregator call.
  if (options.cancel_signal && options.cancel_signal->is_cancelled()) throw CoreError::aborted();
  // The call's time is up: whatever the references say, no aggregator call.
  budget.check();

  std::vector<CoreError> errors;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].error) {
      try {
        std::rethrow_exception(outcomes[i].error);
      } catch (const CoreError& e) {
        if (config_.fail_mode == MoaFailMode::FailFast) throw;
        phase.warnings.push_back(
            Warning{Warning::Other{"moa reference " + std::to_string(i) + " failed: " + e.display()}});
        errors.push_back(e);
      }
      continue;
    }
    GenerateResult& r = outcomes[i].result;
    phase.usage = add_usage(phase.usage, r.usage);
    std::string text;
    for (const auto& item : r.content)
      if (const auto* t = std::get_if<OutputContent::Text>(&item.value)) text += t->text;
    std::string label = r.response.model_id ? *r.response.model_id : "ref-" + std::to_string(i);
    phase.answers.emplace_back(std::move(label), std::move(text));
  }
  if (phase.answers.empty()) throw all_references_failed(errors);
  co_return phase;
}

CallOptions MoaModel::aggregator_options(const CallOptions& options, const ReferencePhase& phase) const {
  CallOptions agg = options;
  if (!phase.answers.empty()) {
    LanguageModelPromptMessage message;
    message.role = Role::User;
    message.content.push_back(
        ContentPart::Text{moa_reference_message(config_.aggregator_instructions, phase.answers), std::nullopt});
    agg.prompt.push_back(std::move(message));
  }
  return agg;
}

asio::awaitable<GenerateResult> MoaModel::do_generate(const CallOptions& options) const {
  const CallBudget budget(options.timeout, false);
  ReferencePhase phase = co_await run_references(options, budget, false);
  const CallOptions agg = budget.for_child(aggregator_options(options, phase));
  GenerateResult result = co_await aggregator_->do_generate(agg);
  result.usage = add_usage(result.usage, phase.usage);
  for (auto& w : phase.warnings) result.warnings.push_back(std::move(w));
  co_return result;
}

asio::awaitable<StreamResult> MoaModel::do_stream(const CallOptions& options) const {
  const CallBudget budget(options.timeout, true);
  ReferencePhase phase = co_await run_references(options, budget, true);
  const CallOptions agg = budget.for_child(aggregator_options(options, phase));
  StreamResult inner = co_await aggregator_->do_stream(agg);
  StreamResult out;
  out.stream = std::make_unique<MoaStream>(std::move(inner.stream), std::move(phase.warnings), std::move(phase.usage));
  co_return out;
}

}  // namespace drelvo::core
