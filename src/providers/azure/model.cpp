#include "providers/azure/model.hpp"

#include "core/model/core_error.hpp"
#include "providers/openai/convert.hpp"
#include "providers/openai/model.hpp"
#include "providers/openai/stream.hpp"
#include "transport/json_request.hpp"
#include "transport/multipart.hpp"

namespace drelvo::providers::azure {

namespace {

constexpr std::string_view kProvider = "azure";

boost::asio::awaitable<openai::PreparedChatCall> prepare_azure_chat_call(const AzureChatModel& model,
                                                                         const core::CallOptions& options,
                                                                         bool stream) {
  const auto& settings = model.settings();
  const auto headers = co_await azure_request_headers(settings, options);
  auto request = openai::build_openai_chat_request(model.model_id(), options, stream, kProvider, openai::ProviderProfile{});
  openai::PreparedChatCall call;
  call.request = openai::chat_request_spec(azure_chat_url(settings, model.model_id()),
                                           openai::json_request_headers(headers), request.body, options);
  call.retry = openai::call_retry_policy(settings.retry, options);
  call.body = std::move(request.body);
  call.warnings = std::move(request.warnings);
  co_return call;
}

}  // namespace

boost::asio::awaitable<core::StringMap<std::string>> azure_request_headers(const AzureSettings& settings,
                                                                           const core::CallOptions& options) {
  core::StringMap<std::string> headers;
  if (const auto* key = std::get_if<std::string>(&settings.auth)) {
    headers.insert_or_assign("api-key", *key);
  } else if (const auto* provider = std::get_if<std::shared_ptr<const TokenProvider>>(&settings.auth)) {
    const std::string token = co_await (*provider)->get_token();
    headers.insert_or_assign("Authorization", "Bearer " + token);
  } else {
    throw core::CoreError::invalid_argument(
        "Azure OpenAI has no authentication configured. Provide an `api_key` or a `token_provider`.");
  }
  for (const auto& [name, value] : settings.headers) headers.insert_or_assign(name, value);
  if (options.headers)
    for (const auto& [name, value] : *options.headers) headers.insert_or_assign(name, value);
  transport::insert_user_agent(headers, "azure");
  co_return headers;
}

boost::asio::awaitable<core::GenerateResult> AzureChatModel::do_generate(const core::CallOptions& options) const {
  auto call = co_await prepare_azure_chat_call(*this, options, false);
  auto response = co_await transport::send_with_total_timeout(options.timeout, std::move(call.request), call.retry,
                                                              transport::kOpenAiErrorPaths);
  co_return openai::openai_chat_result_from_body(response.body, std::move(response.headers), std::move(call.body),
                                                 std::move(call.warnings));
}

boost::asio::awaitable<core::StreamResult> AzureChatModel::do_stream(const core::CallOptions& options) const {
  auto call = co_await prepare_azure_chat_call(*this, options, true);
  co_return co_await openai::open_openai_chat_stream(std::move(call), options, std::nullopt);
}

core::ProviderRecord AzureChatModel::describe() const {
  core::ProviderRecord record;
  record.provider = kProvider;
  record.model_id = deployment_;
  record.base_url = settings_.base_url;
  record.api_key_source = settings_.api_key_source.value_or("explicit");
  core::Json options = core::Json::object();
  options["resource_name"] = settings_.resource_name ? core::Json(*settings_.resource_name) : core::Json();
  options["api_version"] = settings_.api_version;
  options["use_deployment_based_urls"] = settings_.use_deployment_based_urls;
  record.provider_options = std::move(options);
  return record;
}

std::shared_ptr<core::LanguageModelV4> new_azure_model(const AzureSettings& settings, std::string deployment) {
  return std::make_shared<AzureChatModel>(settings, std::move(deployment));
}

}  // namespace drelvo::providers::azure
