// MoaModel (mixture of agents): every reference model answers the prompt,
// concurrently; the aggregator answers the prompt followed by one user
// message that holds the reference answers.
#pragma once

#include <memory>
#include <vector>

#include "core/config/moa_config.hpp"
#include "core/model/language_model.hpp"

namespace drelvo::core {

class CallBudget;

class MoaModel final : public LanguageModelV4 {
 public:
  MoaModel(std::vector<LanguageModelPtr> references, LanguageModelPtr aggregator, MoaConfig config);

  std::string_view provider() const override { return config_.provider_name; }
  std::string_view model_id() const override { return config_.model_id; }
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const override;
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions& options) const override;
  ProviderRecord describe() const override;

  struct ReferencePhase {
    std::vector<std::pair<std::string, std::string>> answers;  // label, answer text
    Usage usage;
    std::vector<Warning> warnings;
  };

 private:
  boost::asio::awaitable<ReferencePhase> run_references(const CallOptions& options, const CallBudget& budget,
                                                        bool streaming) const;
  CallOptions aggregator_options(const CallOptions& options, const ReferencePhase& phase) const;

  std::vector<LanguageModelPtr> references_;
  LanguageModelPtr aggregator_;
  MoaConfig config_;
};

// The text of the message appended for the aggregator.
std::string moa_reference_message(const std::optional<std::string>& instructions,
                                  const std::vector<std::pair<std::string, std::string>>& answers);

}  // namespace drelvo::core
