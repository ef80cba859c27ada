/*
 * Builds chat models and fetches the runtime model list from one stored configuration; the member
 * list_models hands a copy of it to the free coroutine.
 */
#include "providers/openai/provider_handle.hpp"

#include "providers/openai/model.hpp"
#include "providers/openai/models_list.hpp"

namespace drelvo::providers::openai {

std::shared_ptr<core::LanguageModelV4> OpenAICompatProvider::model(std::string_view model_id) const {
  return openai_chat_model(config_, std::string(model_id));
}

boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> OpenAICompatProvider::list_models() const {
  return openai::list_models(config_);
}

boost::asio::awaitable<std::vector<catalogue::RuntimeModel>> list_models(OpenAICompatConfig config) {
  // A view into `config`, which the coroutine holds by value. Trailing slashes go, so a base
  // ending in "/v1//" gives "/v1/models".
  std::string_view base = config.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto request = common::endpoint_request(config, transport::HttpMethod::Get, std::string(base) + "/models",
                                          openai_config_headers(config));
  auto response = co_await common::send_json(std::move(request));
  co_return read_models_list(response.body);
}

}  // namespace drelvo::providers::openai
