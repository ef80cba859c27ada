#include "providers/azure/model.hpp"

#include "core/model/core_error.hpp"
#include "providers/common/service_call.hpp"
#include "providers/common/text.hpp"
#include "providers/openai/convert.hpp"
#include "providers/openai/model.hpp"
#include "providers/openai/stream.hpp"
#include "core/recording/redaction.hpp"

namespace drelvo::providers::azure {

namespace {

constexpr std::string_view kProvider = "azure";

struct AzureChatCall {
  common::ServiceCall call;
  openai::OpenAIChatRequest request;
};

boost::asio::awaitable<AzureChatCall> prepare_azure_chat_call(const AzureChatModel& model,
                                                             const core::CallOptions& options, bool stream) {
  const auto headers = co_await azure_request_headers(model.settings(), options);
  // No settings-level body overrides: the call's own are the only ones.
  auto request = openai::build_openai_chat_request(model.model_id(), options, stream, kProvider, openai::ProviderProfile{});
  auto call = common::json_service_call(model.endpoint(), options, model.chat_url(), headers, request.body);
  co_return AzureChatCall{std::move(call), std::move(request)};
}

boost::asio::awaitable<common::Auth> azure_auth(const AzureSettings& settings) {
  if (const auto* key = std::get_if<std::string>(&settings.auth)) co_return common::HeaderKey{"api-key", *key};
  if (const auto* provider = std::get_if<std::shared_ptr<const TokenProvider>>(&settings.auth)) {
    // Kept out of an initializer: g++ 12 mishandles co_await inside one.
    std::string token = co_await (*provider)->get_token();
    co_return common::BearerToken{std::move(token)};
  }
  throw core::CoreError::invalid_argument(
      "Azure OpenAI has no authentication configured. Provide an `api_key` or a `token_provider`.");
}

}  // namespace

AzureChatModel::AzureChatModel(AzureSettings settings, std::string deployment)
    : settings_(std::move(settings)),
      deployment_(std::move(deployment)),
      endpoint_(azure_endpoint(settings_)),
      chat_url_(azure_chat_url(settings_, deployment_)) {}

boost::asio::awaitable<core::StringMap<std::string>> azure_request_headers(const AzureSettings& settings,
                                                                           const core::CallOptions& options) {
  const common::Auth auth = co_await azure_auth(settings);
  auto headers = common::request_headers(auth, {}, settings.headers, &options);
  common::insert_user_agent(headers, "azure");
  co_return headers;
}

boost::asio::awaitable<core::GenerateResult> AzureChatModel::do_generate(const core::CallOptions& options) const {
  auto prepared = co_await prepare_azure_chat_call(*this, options, false);
  auto response = co_await common::send_json(std::move(prepared.call));
  co_return openai::openai_chat_result_from_body(response.body, std::move(response.headers),
                                                 std::move(prepared.request.body), std::move(prepared.request.warnings),
                                                 response.credentials);
}

boost::asio::awaitable<core::StreamResult> AzureChatModel::do_stream(const core::CallOptions& options) const {
  auto prepared = co_await prepare_azure_chat_call(*this, options, true);
  co_return co_await openai::open_chat_stream(std::move(prepared.call), std::move(prepared.request.body),
                                              std::move(prepared.request.warnings), options, std::nullopt);
}

core::ProviderRecord AzureChatModel::describe() const {
  core::ProviderRecord record;
  record.provider = kProvider;
  record.model_id = deployment_;
  if (settings_.base_url) record.base_url = core::redact_url(*settings_.base_url);
  record.api_key_source = settings_.api_key_source.value_or("explicit");
  core::Json options = core::Json::object();
  options["resource_name"] = settings_.resource_name ? core::Json(*settings_.resource_name) : core::Json();
  options["api_version"] = settings_.api_version;
  options["use_deployment_based_urls"] = settings_.use_deployment_based_urls;
  record.provider_options = std::move(options);
  return record;
}

std::shared_ptr<core::LanguageModelV4> new_azure_model(const AzureSettings& settings, std::string deployment) {
  // A path segment curl would fold away, sending the key to another path.
  if (deployment == "." || deployment == "..") {
    throw core::CoreError::invalid_argument("Azure OpenAI deployment " + common::quoted_literal(deployment) +
                                            " is not valid: \".\" and \"..\" are no deployment names");
  }
  return std::make_shared<AzureChatModel>(settings, std::move(deployment));
}

}  // namespace drelvo::providers::azure
