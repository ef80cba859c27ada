// Test doubles for the generation pipeline: a language model that answers
// from a script and remembers the options it was called with, and a recorder
// that keeps its events as text lines.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/model/language_model.hpp"
#include "core/recording/recorder.hpp"
#include "core/recording/recorder_slot.hpp"

namespace drelvo::test_support {

class ScriptedModel final : public core::LanguageModelV4 {
 public:
  using Answer = std::variant<core::GenerateResult, core::CoreError>;
  using StreamAnswer = std::variant<std::deque<core::StreamItem>, core::CoreError>;

  ScriptedModel(std::string provider, std::string model_id) : provider_(std::move(provider)), model_id_(std::move(model_id)) {}

  void answer(Answer a) { std::lock_guard l(m_); answers_.push_back(std::move(a)); }
  void stream(StreamAnswer s) { std::lock_guard l(m_); streams_.push_back(std::move(s)); }
  void delay(std::chrono::milliseconds d) { delay_ = d; }

  std::vector<core::CallOptions> calls() const { std::lock_guard l(m_); return calls_; }
  std::size_t call_count() const { std::lock_guard l(m_); return calls_.size(); }

  std::string_view provider() const override { return provider_; }
  std::string_view model_id() const override { return model_id_; }

  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override {
    Answer a = core::GenerateResult{};
    {
      std::lock_guard l(m_);
      calls_.push_back(options);
      if (!answers_.empty()) {
        a = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (delay_.count() > 0) {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, delay_);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    if (auto* e = std::get_if<core::CoreError>(&a)) throw *e;
    co_return std::get<core::GenerateResult>(std::move(a));
  }

  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override {
    StreamAnswer s = std::deque<core::StreamItem>{};
    {
      std::lock_guard l(m_);
      calls_.push_back(options);
      if (!streams_.empty()) {
        s = std::move(streams_.front());
        streams_.pop_front();
      }
    }
    if (auto* e = std::get_if<core::CoreError>(&s)) throw *e;
    core::StreamResult r;
    r.stream = std::make_unique<core::ListPartStream>(std::get<std::deque<core::StreamItem>>(std::move(s)));
    co_return r;
  }

  core::ProviderRecord describe() const override {
    core::ProviderRecord r;
    r.provider = provider_;
    r.model_id = model_id_;
    r.api_key_source = "explicit";
    return r;
  }

 private:
  std::string provider_, model_id_;
  std::chrono::milliseconds delay_{0};
  mutable std::mutex m_;
  mutable std::deque<Answer> answers_;
  mutable std::deque<StreamAnswer> streams_;
  mutable std::vector<core::CallOptions> calls_;
};

// Keeps every event as "name call_id detail".
class EventRecorder final : public core::Recorder {
 public:
  void begin_call(const std::string& id, const core::CallOptions&, const std::string& provider,
                  const std::string& model_id) override {
    add("begin_call " + id + " " + provider + "/" + model_id);
  }
  void set_session(const std::string& id, const std::string& session, std::uint32_t step) override {
    add("set_session " + id + " " + session + " " + std::to_string(step));
  }
  void set_provider(const std::string& id, const core::ProviderRecord& p) override {
    add("set_provider " + id + " " + p.provider);
  }
  void push_exchange(const std::string& id, core::HttpExchange) override { add("push_exchange " + id); }
  void finalize_exchange(const std::string& id, std::uint32_t, const core::ResponseRecord&,
                         std::optional<std::string>) override {
    add("finalize_exchange " + id);
  }
  void set_outcome(const std::string& id, const core::OutcomeRecord& o) override {
    static const char* names[] = {"pending", "success", "error", "incomplete", "cancelled"};
    std::string detail = names[static_cast<int>(o.status)];
    if (o.finish_reason) detail += " " + *o.finish_reason;
    if (o.error) detail += " " + *o.error;
    add("set_outcome " + id + " " + detail);
  }
  void mark_transport_closed(const std::string& id) override { add("mark_transport_closed " + id); }
  void flush() override {}
  std::optional<std::string> try_flush() override { return std::nullopt; }

  std::vector<std::string> events() const { std::lock_guard l(m_); return events_; }
  // The events with the call id replaced by "#".
  std::vector<std::string> shapes() const {
    std::vector<std::string> out;
    for (auto e : events()) {
      const auto a = e.find(" call-");
      if (a != std::string::npos) {
        const auto b = e.find(' ', a + 1);
        e.replace(a + 1, (b == std::string::npos ? e.size() : b) - a - 1, "#");
      }
      out.push_back(e);
    }
    return out;
  }

 private:
  void add(std::string e) { std::lock_guard l(m_); events_.push_back(std::move(e)); }
  mutable std::mutex m_;
  std::vector<std::string> events_;
};

// Installs a recorder for the length of a test.
struct RecorderScope {
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
  RecorderScope() { core::install_recorder(recorder); }
  ~RecorderScope() { core::install_recorder(nullptr); }
};

}  // namespace drelvo::test_support
