// A cache probe around any language model: calls pass through unchanged and
// each one leaves a trace record in the model's store with the usage the
// service claimed, a fingerprint of the request body, the longest common
// prefix with earlier requests of the same scope, cache response headers,
// the time to first token of a stream and, with an auditor, a verdict.
#pragma once

#include <memory>
#include <string>

#include "core/model/language_model.hpp"
#include "core/trace/cache_profile.hpp"
#include "core/trace/rules_auditor.hpp"
#include "core/trace/trace_store.hpp"

namespace drelvo::core {

class TracedModel final : public LanguageModelV4 {
 public:
  struct Shared {
    std::shared_ptr<TraceStore> store;
    std::shared_ptr<const Auditor> auditor;
    std::uint64_t seed = 0;
    // Of the inner model, whose ids and base URL never change.
    std::string provider;
    std::string model_id;
    CacheProfile profile;
    std::uint64_t scope = 0;  // from provider, model id and base URL
    std::string scope_key;    // the step counter's key for calls without a session
    bool strict = false;
  };

  TracedModel(LanguageModelPtr inner, std::shared_ptr<TraceStore> store);
  // Installs the rules auditor with the given mode.
  void audit_with_rules(bool strict);

  std::string_view provider() const override { return inner_->provider(); }
  std::string_view model_id() const override { return inner_->model_id(); }
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const override;
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions& options) const override;
  ProviderRecord describe() const override { return inner_->describe(); }

 private:
  LanguageModelPtr inner_;
  std::shared_ptr<Shared> shared_;
};

// Milliseconds on the monotonic trace clock (since its first use).
std::uint64_t trace_clock_ms();

}  // namespace drelvo::core
