// The Messages language models: the direct service and the same dialect on
// the AWS-hosted endpoint. Both build their requests with the request
// conversion, send them through the shared service call, and read answers
// with the response conversion and the stream reader; they differ in URL,
// headers and auth only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "providers/anthropic/provider_tools.hpp"
#include "providers/anthropic/settings.hpp"

namespace drelvo::providers::anthropic {

class AnthropicModel final : public core::LanguageModelV4 {
 public:
  AnthropicModel(AnthropicSettings settings, std::string model_id)
      : settings_(std::move(settings)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return settings_.provider; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

  const AnthropicSettings& settings() const { return settings_; }

 private:
  AnthropicSettings settings_;
  std::string model_id_;
};

// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> anthropic_messages_model(const AnthropicSettings& settings,
                                                                std::string model_id);

// The headers of one call: "anthropic-version", the key ("x-api-key", or
// "authorization" with the auth token), the settings' headers, the call's,
// then "anthropic-beta" with the beta names joined by "," when there are any.
core::StringMap<std::string> anthropic_request_headers(const AnthropicSettings& settings,
                                                       const core::CallOptions& options, const BetaSet& betas);

class AnthropicAwsModel final : public core::LanguageModelV4 {
 public:
  AnthropicAwsModel(AnthropicAwsSettings settings, std::string model_id)
      : settings_(std::move(settings)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return "anthropic-aws"; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  AnthropicAwsSettings settings_;
  std::string model_id_;
};

// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> new_anthropic_aws_model(const AnthropicAwsSettings& settings,
                                                               std::string model_id);

}  // namespace drelvo::providers::anthropic
