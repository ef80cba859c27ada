// The provider handle of an OpenAI-compatible service: makes its chat
// models and lists its models with "GET {base}/models".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/model_provider.hpp"
#include "providers/openai/config.hpp"

namespace drelvo::providers::openai {

class OpenAICompatProvider final : public providers::ModelProvider {
 public:
  explicit OpenAICompatProvider(OpenAICompatConfig config) : config_(std::move(config)) {}

  // "openai", whatever service the handle stands for.
  std::string name() const override { return "openai"; }
  std::shared_ptr<core::LanguageModelV4> model(std::string_view model_id) const override;
  boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_models() const override;

  const OpenAICompatConfig& config() const { return config_; }

 private:
  OpenAICompatConfig config_;
};

// GET {base_url}/models with the configuration's headers and retry policy.
boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_models(OpenAICompatConfig config);

}  // namespace drelvo::providers::openai
