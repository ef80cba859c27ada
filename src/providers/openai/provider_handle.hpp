// A provider handle: one configured OpenAI-compatible service that makes
// language models for any of its model ids and lists the models it offers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/catalogue/catalogue.hpp"
#include "providers/openai/config.hpp"

namespace drelvo::providers::openai {

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  virtual std::string name() const = 0;
  // Throws CoreError.
  virtual std::shared_ptr<core::LanguageModelV4> model(std::string_view model_id) const = 0;
  // The operation owns what it needs: it may outlive the handle.
  virtual boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_models() const = 0;
};

class OpenAICompatProvider final : public ModelProvider {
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
boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_openai_models(OpenAICompatConfig config);

}  // namespace drelvo::providers::openai
