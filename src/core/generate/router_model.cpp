#include "core/generate/router_model.hpp"

#include "core/generate/call_budget.hpp"
#include "core/recording/recorder_slot.hpp"

namespace drelvo::core {
namespace {

// The last child's error (kind, status and all) with the earlier children's
// errors added to its text. Kinds without a text stay as they are.
CoreError with_earlier_failures(const CoreError& last, const std::vector<std::pair<std::size_t, CoreError>>& earlier) {
  std::string note = "(earlier router failures: ";
  for (std::size_t k = 0; k < earlier.size(); ++k) {
    if (k > 0) note += "; ";
    note += "model " + std::to_string(earlier[k].first) + ": " + earlier[k].second.display();
  }
  note += ')';
  auto noted = [&note](const std::string& text) { return text.empty() ? note : text + ' ' + note; };
  std::string text = noted(last.text());
  switch (last.kind()) {
    case CoreErrorKind::ApiCall: {
      ApiCallError api = *last.api();
      api.message = noted(api.message);
      return CoreError::api_call(std::move(api));
    }
    case CoreErrorKind::JsonParse: return CoreError::json_parse(std::move(text));
    case CoreErrorKind::InvalidResponseData: return CoreError::invalid_response_data(std::move(text));
    case CoreErrorKind::Tool: return CoreError::tool(std::move(text));
    case CoreErrorKind::InvalidArgument: return CoreError::invalid_argument(std::move(text));
    case CoreErrorKind::InvalidPrompt: return CoreError::invalid_prompt(std::move(text));
    case CoreErrorKind::TokenExpired: return CoreError::token_expired(std::move(text));
    case CoreErrorKind::UnsupportedFunctionality: return CoreError::unsupported(std::move(text));
    case CoreErrorKind::Timeout: return CoreError::timeout(std::move(text));
    case CoreErrorKind::Other: return CoreError::other(std::move(text));
    case CoreErrorKind::NoSuchModel:
    case CoreErrorKind::NoSuchProvider:
    case CoreErrorKind::Aborted: return last;
  }
  return last;
}

bool cancelled(const CallOptions& options) { return options.cancel_signal && options.cancel_signal->is_cancelled(); }

}  // namespace

std::size_t RuleStrategy::select(const std::vector<LanguageModelPromptMessage>&,
                                 const std::vector<LanguageModelPtr>& models) const {
  if (models.empty()) throw CoreError::other("router: no models configured");
  return 0;
}

std::size_t WeightedStrategy::select(const std::vector<LanguageModelPromptMessage>&,
                                     const std::vector<LanguageModelPtr>& models) const {
  if (models.empty()) throw CoreError::other("router: no models configured");
  if (models.size() == 1) return 0;
  auto weight = [&](std::size_t i) { return i < weights_.size() ? weights_[i] : 0.0; };
  std::size_t index = 0;
  double best = weight(0);
  for (std::size_t i = 1; i < models.size(); ++i) {
    if (weight(i) > best) {
      best = weight(i);
      index = i;
    }
  }
  return index;
}

RouterModel::RouterModel(std::vector<LanguageModelPtr> models, std::string provider_name, std::string model_id,
                         std::unique_ptr<RouterStrategy> strategy, bool fallback)
    : models_(std::move(models)),
      provider_name_(std::move(provider_name)),
      model_id_(std::move(model_id)),
      strategy_(std::move(strategy)),
      fallback_(fallback) {}

std::size_t RouterModel::pick(const CallOptions& options) const {
  const std::size_t index = strategy_->select(options.prompt, models_);
  if (index >= models_.size()) {
    throw CoreError::invalid_argument("router: router returned out-of-bounds index " + std::to_string(index) +
                                      " (models: " + std::to_string(models_.size()) + ")");
  }
  return index;
}

boost::asio::awaitable<GenerateResult> RouterModel::do_generate(const CallOptions& options) const {
  const std::size_t primary = pick(options);
  // The call's time limit bounds all the children together.
  const CallBudget budget(options.timeout, false);
  std::vector<std::pair<std::size_t, CoreError>> failures;
  try {
    co_return co_await models_[primary]->do_generate(budget.for_child(options));
  } catch (const CoreError& e) {
    if (!fallback_) throw;
    failures.emplace_back(primary, e);
  }
  for (std::size_t i = 0; i < models_.size(); ++i) {
    // A caller that went away wants no further child.
    if (i == primary || cancelled(options)) continue;
    std::optional<CallOptions> child;
    try {
      child = budget.for_child(options);
    } catch (const CoreError& e) {
      // No time left for another child.
      failures.emplace_back(i, e);
      break;
    }
    try {
      co_return co_await models_[i]->do_generate(*child);
    } catch (const CoreError& e) {
      failures.emplace_back(i, e);
    }
  }
  const CoreError last = std::move(failures.back().second);
  failures.pop_back();
  if (failures.empty()) throw last;
  throw with_earlier_failures(last, failures);
}

boost::asio::awaitable<StreamResult> RouterModel::do_stream(const CallOptions& options) const {
  co_return co_await models_[pick(options)]->do_stream(options);
}

ProviderRecord RouterModel::describe() const { return new_provider_record(provider_name_, model_id_); }

LanguageModelPtr make_router_model(std::vector<LanguageModelPtr> models, const RouterSettings& settings) {
  if (models.empty()) throw CoreError::invalid_argument("router: models must be non-empty");
  std::unique_ptr<RouterStrategy> strategy;
  if (settings.strategy == RouterStrategyKind::Weighted) {
    strategy = std::make_unique<WeightedStrategy>(settings.weights);
  } else {
    strategy = std::make_unique<RuleStrategy>();
  }
  return std::make_shared<RouterModel>(std::move(models), settings.provider_id, settings.model_id,
                                       std::move(strategy), settings.fallback);
}

}  // namespace drelvo::core
