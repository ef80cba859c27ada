// A recorder that keeps every event it receives, for checking what the
// transport reports.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/recorder.hpp"

namespace drelvo::test {

class RecorderSpy : public core::Recorder {
 public:
  struct Finalized {
    std::uint32_t attempt;
    core::ResponseRecord response;
    std::optional<std::string> error;
  };

  void begin_call(const std::string&, const core::CallOptions&, const std::string&, const std::string&) override {}
  void set_session(const std::string&, const std::string&, std::uint32_t) override {}
  void set_provider(const std::string&, const core::ProviderRecord&) override {}
  void push_exchange(const std::string& call_id, core::HttpExchange exchange) override {
    std::lock_guard lock(mutex);
    call_ids.push_back(call_id);
    pushed.push_back(exchange);
  }
  void finalize_exchange(const std::string&, std::uint32_t attempt, const core::ResponseRecord& response,
                         std::optional<std::string> error) override {
    std::lock_guard lock(mutex);
    finalized.push_back({attempt, response, std::move(error)});
  }
  void set_outcome(const std::string&, const core::OutcomeRecord&) override {}
  void mark_transport_closed(const std::string&) override {
    std::lock_guard lock(mutex);
    ++transport_closed;
  }
  void flush() override {}
  std::optional<std::string> try_flush() override { return std::nullopt; }

  std::vector<core::HttpExchange> exchanges() {
    std::lock_guard lock(mutex);
    return pushed;
  }
  std::vector<Finalized> finals() {
    std::lock_guard lock(mutex);
    return finalized;
  }
  int closed() {
    std::lock_guard lock(mutex);
    return transport_closed;
  }

  std::mutex mutex;
  std::vector<std::string> call_ids;
  std::vector<core::HttpExchange> pushed;
  std::vector<Finalized> finalized;
  int transport_closed = 0;
};

inline core::RecordingHandle spy_handle(const std::shared_ptr<RecorderSpy>& spy, std::string call_id = "call-1") {
  return core::RecordingHandle{std::move(call_id), spy};
}

}  // namespace drelvo::test
