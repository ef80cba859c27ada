#include "core/generate/generate_text.hpp"

#include <chrono>
#include <iterator>
#include <utility>

#include "core/common/logging.hpp"
#include "core/recording/outcomes.hpp"

namespace drelvo::core {
namespace {

std::string_view finish_reason_event_name(UnifiedFinishReason r) {
  switch (r) {
    case UnifiedFinishReason::Stop: return "Stop";
    case UnifiedFinishReason::Length: return "Length";
    case UnifiedFinishReason::ContentFilter: return "ContentFilter";
    case UnifiedFinishReason::ToolCalls: return "ToolCalls";
    case UnifiedFinishReason::Error: return "Error";
    case UnifiedFinishReason::Other: break;
  }
  return "Other";
}

// The call's own work around the model's, kept on the heap: it lives across
// the wait, and the coroutine frame stays small.
struct ModelCall {
  explicit ModelCall(GenerationCall&& given)
      : model(std::move(given.model)),
        prepared(prepare_call(model, std::move(given.prompt), std::move(given.options))),
        start(std::chrono::steady_clock::now()) {}

  // Hands the model's error to the recorder.
  void failed(const CoreError& e) const {
    if (prepared.recorder) prepared.recorder->set_outcome(prepared.call_id, outcome_from_error(e));
  }

  // Logs the end, records the success and puts the call's warnings first.
  void finish(GenerateResult& answer) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log_event(generate_log(), LogLevel::Info, "generate_end",
              {{"ok", true},
               {"duration_ms", static_cast<std::uint64_t>(elapsed.count())},
               {"finish_reason", finish_reason_event_name(answer.finish_reason.unified)}});
    if (prepared.recorder) prepared.recorder->set_success(prepared.call_id, answer.finish_reason, answer.usage);
    answer.warnings.insert(answer.warnings.begin(), std::make_move_iterator(prepared.warnings.begin()),
                           std::make_move_iterator(prepared.warnings.end()));
  }

  LanguageModelPtr model;
  PreparedCall prepared;
  std::chrono::steady_clock::time_point start;
};

}  // namespace

boost::asio::awaitable<GenerateTextResult> core_generate_text(std::unique_ptr<GenerationCall> given) {
  const std::unique_ptr<ModelCall> call = std::make_unique<ModelCall>(std::move(*given));
  given.reset();
  // Only the model's own failure is the call's outcome.
  bool answered = false;
  try {
    GenerateResult answer = co_await call->model->do_generate(call->prepared.options);
    answered = true;
    call->finish(answer);
    co_return GenerateTextResult(std::move(answer));
  } catch (const CoreError& e) {
    if (!answered) call->failed(e);
    throw;
  }
}

boost::asio::awaitable<GenerateTextResult> core_generate_text(LanguageModelPtr model, ModelPrompt prompt,
                                                              GenerateTextOptions options) {
  return core_generate_text(
      std::make_unique<GenerationCall>(GenerationCall{std::move(model), std::move(prompt), std::move(options)}));
}

}  // namespace drelvo::core
