#include "providers/openai/provider_handle.hpp"

#include "providers/openai/model.hpp"
#include "providers/openai/models_list.hpp"
#include "transport/json_request.hpp"

namespace drelvo::providers::openai {

std::shared_ptr<core::LanguageModelV4> OpenAICompatProvider::model(std::string_view model_id) const {
  return openai_chat_model(config_, std::string(model_id));
}

boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> OpenAICompatProvider::list_models() const {
  return list_openai_models(config_);
}

boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_openai_models(OpenAICompatConfig config) {
  std::string_view base = config.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  transport::HttpRequestSpec request;
  request.method = transport::HttpMethod::Get;
  request.url = std::string(base) + "/models";
  request.headers = json_request_headers(openai_config_headers(config));
  auto response =
      co_await transport::send_with_total_timeout(std::nullopt, std::move(request), config.retry, transport::kOpenAiErrorPaths);
  co_return read_models_list(response.body);
}

}  // namespace drelvo::providers::openai
