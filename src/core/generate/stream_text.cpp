#include "core/generate/stream_text.hpp"

#include "core/generate/call_preparation.hpp"
#include "core/recording/outcomes.hpp"

namespace drelvo::core {

RecordedStream::RecordedStream(std::string call_id, std::unique_ptr<PartStream> inner,
                               std::shared_ptr<Recorder> recorder, std::vector<Warning> warnings)
    : call_id_(std::move(call_id)), inner_(std::move(inner)), recorder_(std::move(recorder)),
      warnings_(std::move(warnings)) {}

RecordedStream::~RecordedStream() {
  if (!done_) record(outcome_with_status(OutcomeStatus::Cancelled));
}

void RecordedStream::record(const OutcomeRecord& outcome) {
  done_ = true;
  if (!recorder_) return;
  recorder_->set_outcome(call_id_, outcome);
  recorder_->mark_transport_closed(call_id_);
}

boost::asio::awaitable<std::optional<StreamItem>> RecordedStream::next() {
  std::optional<StreamItem> item = co_await inner_->next();
  if (!warnings_.empty() && item) {
    if (auto* part = std::get_if<StreamPart>(&*item)) {
      if (auto* start = std::get_if<StreamPart::StreamStart>(&part->value)) {
        start->warnings.insert(start->warnings.begin(), std::make_move_iterator(warnings_.begin()),
                               std::make_move_iterator(warnings_.end()));
        warnings_.clear();
      }
    }
  }
  if (done_) co_return item;
  if (!item) {
    record(outcome_with_status(OutcomeStatus::Incomplete));
  } else if (const auto* error = std::get_if<CoreError>(&*item)) {
    record(outcome_from_error(*error));
  } else {
    const StreamPart& part = std::get<StreamPart>(*item);
    if (const auto* finish = std::get_if<StreamPart::Finish>(&part.value)) {
      done_ = true;
      if (recorder_) {
        recorder_->set_success(call_id_, finish->finish_reason, finish->usage);
        recorder_->mark_transport_closed(call_id_);
      }
    } else if (const auto* failed = std::get_if<StreamPart::Error>(&part.value)) {
      record(outcome_from_error(failed->error));
    }
  }
  co_return item;
}

boost::asio::awaitable<StreamResult> core_stream_text(LanguageModelPtr model, ModelPrompt prompt,
                                                      GenerateTextOptions options) {
  PreparedCall call = prepare_call(model, std::move(prompt), std::move(options));
  StreamResult result;
  try {
    result = co_await model->do_stream(call.options);
  } catch (const CoreError& e) {
    if (call.recorder) call.recorder->set_outcome(call.call_id, outcome_from_error(e));
    throw;
  }
  result.stream = std::make_unique<RecordedStream>(std::move(call.call_id), std::move(result.stream),
                                                   std::move(call.recorder), std::move(call.warnings));
  co_return result;
}

}  // namespace drelvo::core
