// The Azure OpenAI chat model: the OpenAI dialect (request, answer and
// stream reader) on an Azure endpoint, with Azure's URLs and authentication.
#pragma once

#include <memory>
#include <string>

#include "core/model/language_model.hpp"
#include "providers/azure/settings.hpp"
#include "providers/common/endpoint.hpp"

namespace drelvo::providers::azure {

class AzureChatModel final : public core::LanguageModelV4 {
 public:
  AzureChatModel(AzureSettings settings, std::string deployment);

  std::string_view provider() const override { return "azure"; }
  std::string_view model_id() const override { return deployment_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

  const AzureSettings& settings() const { return settings_; }
  const common::Endpoint& endpoint() const { return endpoint_; }
  const std::string& chat_url() const { return chat_url_; }

 private:
  AzureSettings settings_;
  std::string deployment_;
  common::Endpoint endpoint_;
  std::string chat_url_;
};

// Expects settings that passed `validate_azure_settings`. Throws CoreError
// InvalidArgument for the deployment "." or "..".
std::shared_ptr<core::LanguageModelV4> new_azure_model(const AzureSettings& settings, std::string deployment);

// The auth header, the settings' headers, the call's headers, then the
// User-Agent. Throws CoreError without authentication, or the token
// provider's error.
boost::asio::awaitable<core::StringMap<std::string>> azure_request_headers(const AzureSettings& settings,
                                                                           const core::CallOptions& options);

}  // namespace drelvo::providers::azure
