#include "core/recording/recording_events.hpp"

#include <nlohmann/json.hpp>

#include "core/common/clock.hpp"
#include "core/model/call_options.hpp"
#include "core/model/language_model.hpp"
#include "core/recording/outcomes.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/redaction/credential_matcher.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "core/redaction/url_secrets.hpp"

namespace drelvo::core {

Recording new_recording(std::string call_id, InputRecord input, ProviderRecord provider) {
  Recording r;
  r.call_id = std::move(call_id);
  r.recorded_at = utc_millis_timestamp_now();
  r.input = std::move(input);
  r.provider = std::move(provider);
  return r;
}

Recording placeholder_recording(std::string call_id) {
  return new_recording(std::move(call_id), InputRecord{{}, Json()}, new_provider_record("", ""));
}

InputRecord input_record_from_options(const CallOptions& options) {
  InputRecord in;
  in.prompt = options.prompt;
  try {
    in.options = call_options_to_value(options);
    redact_json_in_place(in.options);
  } catch (const std::exception&) {
    in.options = Json();
  }
  return in;
}

void upsert_exchange(Recording& rec, HttpExchange ex) {
  for (HttpExchange& old : rec.exchanges) {
    if (old.attempt != ex.attempt) continue;
    old.request = std::move(ex.request);
    old.timing = ex.timing;
    if (ex.response) old.response = std::move(ex.response);
    if (ex.error) old.error = std::move(ex.error);
    if (ex.finalized) old.finalized = true;
    return;
  }
  rec.exchanges.push_back(std::move(ex));
}

void finalize_exchange_record(Recording& rec, std::uint32_t attempt, const ResponseRecord& response,
                              std::optional<std::string> error) {
  HttpExchange* match = nullptr;
  for (HttpExchange& ex : rec.exchanges) {
    if (ex.attempt != attempt) continue;
    if (match) return;  // ambiguous: change nothing
    match = &ex;
  }
  if (!match) return;
  match->response = response;
  if (error) match->error = std::move(error);
  match->finalized = true;
}

namespace {

void redact_provider_record(ProviderRecord& record) {
  if (record.base_url) record.base_url = redact_url(*record.base_url);
  if (record.profile) redact_json_in_place(*record.profile);
  if (record.provider_options) redact_json_in_place(*record.provider_options);
}

// A failing description leaves the record as it was: recording never fails a call.
std::optional<ProviderRecord> redacted_description(const LanguageModelV4& model) {
  try {
    ProviderRecord record = model.describe();
    redact_provider_record(record);
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void settle_event(RecorderEvent& event) {
  auto& change = event.change;
  if (auto* begin = std::get_if<BeginEvent>(&change); begin && !begin->input) {
    begin->input = input_record_from_options(*begin->options);
  } else if (auto* describe = std::get_if<DescribeEvent>(&change)) {
    if (auto record = redacted_description(*describe->model)) change = std::move(*record);
  } else if (auto* success = std::get_if<SuccessEvent>(&change)) {
    change = outcome_from_success(success->finish_reason, success->usage);
  }
}

bool apply_event(Recording& rec, RecorderEvent&& event) {
  return std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, BeginEvent>) {
          rec.input = e.input ? std::move(*e.input) : input_record_from_options(*e.options);
          rec.begun = true;
          // A provider record that came first from set_provider is kept.
          if (rec.provider.provider.empty()) rec.provider = std::move(e.provider);
          return false;
        } else if constexpr (std::is_same_v<T, SessionEvent>) {
          rec.session_id = std::move(e.session_id);
          rec.step = e.step;
          return true;
        } else if constexpr (std::is_same_v<T, ProviderRecord>) {
          rec.provider = std::move(e);
          return false;
        } else if constexpr (std::is_same_v<T, HttpExchange>) {
          for (const std::string& credential : e.request.credentials) add_credential(rec.credentials, credential);
          e.request.credentials.clear();
          upsert_exchange(rec, std::move(e));
          return true;
        } else if constexpr (std::is_same_v<T, FinalizeEvent>) {
          finalize_exchange_record(rec, e.attempt, e.response, std::move(e.error));
          return true;
        } else if constexpr (std::is_same_v<T, OutcomeRecord>) {
          rec.outcome = std::move(e);
          return true;
        } else if constexpr (std::is_same_v<T, DescribeEvent>) {
          if (auto record = redacted_description(*e.model)) rec.provider = std::move(*record);
          return false;
        } else if constexpr (std::is_same_v<T, SuccessEvent>) {
          rec.outcome = outcome_from_success(e.finish_reason, e.usage);
          return true;
        } else {
          rec.transport_closed = true;
          return true;
        }
      },
      event.change);
}

bool recording_finished(const Recording& rec) {
  // A call begun with an empty prompt completes too; a placeholder never does.
  if (!rec.transport_closed || rec.outcome.status == OutcomeStatus::Pending || !rec.begun) return false;
  for (const HttpExchange& ex : rec.exchanges)
    if (!ex.finalized) return false;
  return true;
}

void FinishedCalls::add(const std::string& call_id) {
  if (!ids_.insert(call_id).second) return;
  order_.push_back(call_id);
  if (order_.size() > kRemembered) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

void EventRecorder::begin_call(const std::string& call_id, const CallOptions& options, const std::string& provider,
                               const std::string& model_id) {
  auto copy = std::make_shared<CallOptions>(options);
  // The copy must not keep the recorder alive from inside its own queue.
  copy->recording.reset();
  copy->cancel_signal.reset();
  submit({call_id, BeginEvent{std::move(copy), std::nullopt, new_provider_record(provider, model_id)}});
}

void EventRecorder::set_session(const std::string& call_id, const std::string& session_id, std::uint32_t step) {
  submit({call_id, SessionEvent{session_id, step}});
}

void EventRecorder::set_provider(const std::string& call_id, const ProviderRecord& provider) {
  ProviderRecord copy = provider;
  redact_provider_record(copy);
  submit({call_id, std::move(copy)});
}

void EventRecorder::push_exchange(const std::string& call_id, HttpExchange exchange) {
  submit({call_id, std::move(exchange)});
}

void EventRecorder::finalize_exchange(const std::string& call_id, std::uint32_t attempt, const ResponseRecord& response,
                                      std::optional<std::string> error) {
  submit({call_id, FinalizeEvent{attempt, response, std::move(error)}});
}

void EventRecorder::set_outcome(const std::string& call_id, const OutcomeRecord& outcome) {
  submit({call_id, outcome});
}

void EventRecorder::mark_transport_closed(const std::string& call_id) { submit({call_id, TransportClosedEvent{}}); }

void EventRecorder::describe_provider(const std::string& call_id, std::shared_ptr<const LanguageModelV4> model) {
  submit({call_id, DescribeEvent{std::move(model)}});
}

void EventRecorder::set_success(const std::string& call_id, const FinishReason& finish_reason, const Usage& usage) {
  submit({call_id, SuccessEvent{finish_reason, usage}});
}

void Recorder::describe_provider(const std::string& call_id, std::shared_ptr<const LanguageModelV4> model) {
  set_provider(call_id, model->describe());
}

void Recorder::set_success(const std::string& call_id, const FinishReason& finish_reason, const Usage& usage) {
  set_outcome(call_id, outcome_from_success(finish_reason, usage));
}

}  // namespace drelvo::core
