// RouterModel: picks one child per call; a failed blocking generation falls
// back to the other children in list order (streams never fall back).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/config/router_config.hpp"
#include "core/model/language_model.hpp"

namespace drelvo::core {

class RouterStrategy {
 public:
  virtual ~RouterStrategy() = default;
  virtual std::size_t select(const std::vector<LanguageModelPromptMessage>& prompt,
                             const std::vector<LanguageModelPtr>& models) const = 0;
};

// Always the first child.
class RuleStrategy final : public RouterStrategy {
 public:
  std::size_t select(const std::vector<LanguageModelPromptMessage>& prompt,
                     const std::vector<LanguageModelPtr>& models) const override;
};

// The child with the largest weight (the lowest index among equals); a
// missing weight counts as 0.0 and extra weights are ignored.
class WeightedStrategy final : public RouterStrategy {
 public:
  explicit WeightedStrategy(std::vector<double> weights) : weights_(std::move(weights)) {}
  std::size_t select(const std::vector<LanguageModelPromptMessage>& prompt,
                     const std::vector<LanguageModelPtr>& models) const override;

 private:
  std::vector<double> weights_;
};

class RouterModel final : public LanguageModelV4 {
 public:
  RouterModel(std::vector<LanguageModelPtr> models, std::string provider_name, std::string model_id,
              std::unique_ptr<RouterStrategy> strategy, bool fallback);

  std::string_view provider() const override { return provider_name_; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions& options) const override;
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions& options) const override;
  ProviderRecord describe() const override;

 private:
  std::size_t pick(const CallOptions& options) const;

  std::vector<LanguageModelPtr> models_;
  std::string provider_name_;
  std::string model_id_;
  std::unique_ptr<RouterStrategy> strategy_;
  bool fallback_;
};

// Builds the router from its settings; an empty child list is refused.
LanguageModelPtr make_router_model(std::vector<LanguageModelPtr> models, const RouterSettings& settings);

}  // namespace drelvo::core
