#include "core/generate/moa_model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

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

asio::awaitable<MoaModel::ReferencePhase> MoaModel::run_references(const CallOptions& options) const {
  ReferencePhase phase;
  if (references_.empty()) co_return phase;

  CallOptions ref_options = options;
  if (config_.strip_reference_tools) {
    ref_options.tools.reset();
    ref_options.tool_choice = ToolChoice{};
  }

  // All reference calls run at once; the phase waits for every one of them.
  const auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, references_[0]->do_generate(ref_options), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(references_.size());
  for (const auto& ref : references_) ops.push_back(asio::co_spawn(executor, ref->do_generate(ref_options), asio::deferred));
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                      .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)order;

  for (std::size_t i = 0; i < references_.size(); ++i) {
    if (errors[i]) {
      try {
        std::rethrow_exception(errors[i]);
      } catch (const CoreError& e) {
        if (config_.fail_mode == MoaFailMode::FailFast) throw;
        phase.warnings.push_back(
            Warning{Warning::Other{"moa reference " + std::to_string(i) + " failed: " + e.display()}});
      }
      continue;
    }
    GenerateResult& r = results[i];
    phase.usage = add_usage(phase.usage, r.usage);
    std::string text;
    for (const auto& item : r.content)
      if (const auto* t = std::get_if<OutputContent::Text>(&item.value)) text += t->text;
    std::string label = r.response.model_id ? *r.response.model_id : "ref-" + std::to_string(i);
    phase.answers.emplace_back(std::move(label), std::move(text));
  }
  if (phase.answers.empty()) throw CoreError::other("moa: all reference models failed");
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
  ReferencePhase phase = co_await run_references(options);
  const CallOptions agg = aggregator_options(options, phase);
  GenerateResult result = co_await aggregator_->do_generate(agg);
  result.usage = add_usage(result.usage, phase.usage);
  for (auto& w : phase.warnings) result.warnings.push_back(std::move(w));
  co_return result;
}

asio::awaitable<StreamResult> MoaModel::do_stream(const CallOptions& options) const {
  ReferencePhase phase = co_await run_references(options);
  const CallOptions agg = aggregator_options(options, phase);
  StreamResult inner = co_await aggregator_->do_stream(agg);
  StreamResult out;
  out.stream = std::make_unique<MoaStream>(std::move(inner.stream), std::move(phase.warnings), std::move(phase.usage));
  co_return out;
}

}  // namespace drelvo::core
