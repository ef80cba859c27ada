// The Mistral chat model: requests from the Mistral request builder sent
// through the shared service call, blocking answers read here, streams by
// the Mistral stream reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers/common/service_call.hpp"
#include "core/json/string_map.hpp"
#include "core/model/language_model.hpp"
#include "providers/mistral/settings.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::providers::mistral {

class MistralChatModel final : public core::LanguageModelV4 {
 public:
  MistralChatModel(MistralSettings settings, std::string model_id)
      : settings_(std::move(settings)), model_id_(std::move(model_id)) {}

  std::string_view provider() const override { return "mistral"; }
  std::string_view model_id() const override { return model_id_; }
  boost::asio::awaitable<core::GenerateResult> do_generate(const core::CallOptions& options) const override;
  boost::asio::awaitable<core::StreamResult> do_stream(const core::CallOptions& options) const override;
  core::ProviderRecord describe() const override;

 private:
  MistralSettings settings_;
  std::string model_id_;
};

// Throws CoreError InvalidArgument when the base URL is no http(s) URL.
std::shared_ptr<core::LanguageModelV4> new_mistral_model(const MistralSettings& settings, std::string model_id);

// "Authorization: Bearer {key}", the settings' headers, then the call's.
core::StringMap<std::string> mistral_request_headers(const MistralSettings& settings, const core::CallOptions& options);

// Reads a blocking answer. Throws CoreError: JSON parse for a body that is
// not JSON, invalid response data for one of the wrong shape or without
// choices, API call for one that holds the service's error, which shows none
// of `credentials`.
core::GenerateResult mistral_chat_result_from_body(std::string_view body, transport::HeaderMap headers,
                                                   core::Json request_body,
                                                   const common::CallCredentials& credentials);

}  // namespace drelvo::providers::mistral
