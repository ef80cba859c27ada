// The recorder interface that the generation pipeline and the HTTP layer
// report a call's events to, and the handle a call carries to reach it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/records.hpp"

namespace drelvo::core {

struct CallOptions;
struct FinishReason;
struct Usage;
class LanguageModelV4;

class Recorder {
 public:
  virtual ~Recorder() = default;

  // Events of one call; they never fail and copy what they keep.
  virtual void begin_call(const std::string& call_id, const CallOptions& options, const std::string& provider,
                          const std::string& model_id) = 0;
  virtual void set_session(const std::string& call_id, const std::string& session_id, std::uint32_t step) = 0;
  virtual void set_provider(const std::string& call_id, const ProviderRecord& provider) = 0;
  virtual void push_exchange(const std::string& call_id, HttpExchange exchange) = 0;
  virtual void finalize_exchange(const std::string& call_id, std::uint32_t attempt, const ResponseRecord& response,
                                 std::optional<std::string> error) = 0;
  virtual void set_outcome(const std::string& call_id, const OutcomeRecord& outcome) = 0;
  virtual void mark_transport_closed(const std::string& call_id) = 0;

  // What a call has at hand, for the recorder to turn into records where it
  // likes: by default at once, through set_provider and set_outcome. The
  // model is kept alive until it is described.
  virtual void describe_provider(const std::string& call_id, std::shared_ptr<const LanguageModelV4> model);
  virtual void set_success(const std::string& call_id, const FinishReason& finish_reason, const Usage& usage);

  virtual void flush() = 0;
  // Gives the failure text, if any.
  virtual std::optional<std::string> try_flush() = 0;
};

// The call id together with the recorder the call reports to; it keeps the
// recorder alive for as long as the call runs.
struct RecordingHandle {
  std::string call_id;
  std::shared_ptr<Recorder> recorder;
  // Numbers the HTTP attempts of every request the call makes (a router's
  // children, a mixture's references and aggregator), so that each attempt
  // is an exchange of its own. Without it an attempt keeps its number in its
  // request's retry loop.
  std::shared_ptr<std::atomic<std::uint32_t>> attempts;

  std::uint32_t recorded_attempt(std::uint32_t in_request) const {
    return attempts ? attempts->fetch_add(1, std::memory_order_relaxed) : in_request;
  }
};

}  // namespace drelvo::core
