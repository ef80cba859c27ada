// The events of a recorded call as values, and the rules by which they are
// applied to the recording being assembled; shared by the file and the ring
// recorder, which differ only in where events wait and where finished
// recordings go.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "core/model/finish_reason.hpp"
#include "core/model/usage.hpp"
#include "core/recording/recorder.hpp"
#include "core/recording/recording.hpp"

namespace drelvo::core {

// The input record is built from a copy of the options where the event is
// applied (for the file recorder on its writer thread), not by the caller.
struct BeginEvent {
  std::shared_ptr<const CallOptions> options;
  std::optional<InputRecord> input;  // when the recorder built it before queueing
  ProviderRecord provider;
};
struct SessionEvent {
  std::string session_id;
  std::uint32_t step = 0;
};
struct FinalizeEvent {
  std::uint32_t attempt = 0;
  ResponseRecord response;
  std::optional<std::string> error;
};
struct TransportClosedEvent {};
// Turned into the provider record and the outcome where the event is applied.
struct DescribeEvent {
  std::shared_ptr<const LanguageModelV4> model;
};
struct SuccessEvent {
  FinishReason finish_reason;
  Usage usage;
};

struct RecorderEvent {
  std::string call_id;
  std::variant<BeginEvent, SessionEvent, ProviderRecord, HttpExchange, FinalizeEvent, OutcomeRecord,
               TransportClosedEvent, DescribeEvent, SuccessEvent>
      change;
};

// A new recording: schema 1, recorded now, pending, nothing else known.
Recording new_recording(std::string call_id, InputRecord input, ProviderRecord provider);
// Empty prompt, null options and an empty provider record.
Recording placeholder_recording(std::string call_id);
// The prompt and the redacted JSON form of the options (null when they cannot be written).
InputRecord input_record_from_options(const CallOptions& options);

void upsert_exchange(Recording& recording, HttpExchange exchange);
void finalize_exchange_record(Recording& recording, std::uint32_t attempt, const ResponseRecord& response,
                              std::optional<std::string> error);
// Applies the event; true when the completion rule is to be checked after it.
bool apply_event(Recording& recording, RecorderEvent&& event);
// Builds now what the event leaves to be built where it is applied: the
// input record, the provider record, the outcome.
void settle_event(RecorderEvent& event);
// Transport closed, an outcome, the begin event, and every exchange finalized.
bool recording_finished(const Recording& recording);

// Ids of calls whose recordings were finished, so that their late events
// (the second transport-closed report of a stream) are dropped instead of
// opening a placeholder that could never complete. Bounded: the oldest ids
// are forgotten first.
class FinishedCalls {
 public:
  static constexpr std::size_t kRemembered = 4096;
  void add(const std::string& call_id);
  bool contains(const std::string& call_id) const { return ids_.contains(call_id); }

 private:
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

// The seven call events of the Recorder interface, each turned into a
// RecorderEvent and handed to `submit`.
class EventRecorder : public Recorder {
 public:
  void begin_call(const std::string& call_id, const CallOptions& options, const std::string& provider,
                  const std::string& model_id) override;
  void set_session(const std::string& call_id, const std::string& session_id, std::uint32_t step) override;
  void set_provider(const std::string& call_id, const ProviderRecord& provider) override;
  void push_exchange(const std::string& call_id, HttpExchange exchange) override;
  void finalize_exchange(const std::string& call_id, std::uint32_t attempt, const ResponseRecord& response,
                         std::optional<std::string> error) override;
  void set_outcome(const std::string& call_id, const OutcomeRecord& outcome) override;
  void mark_transport_closed(const std::string& call_id) override;
  void describe_provider(const std::string& call_id, std::shared_ptr<const LanguageModelV4> model) override;
  void set_success(const std::string& call_id, const FinishReason& finish_reason, const Usage& usage) override;

 protected:
  // Must not throw and must not wait on anything slow.
  virtual void submit(RecorderEvent event) = 0;
};

}  // namespace drelvo::core
