#include "providers/openai/media_request.hpp"

#include "providers/openai/model.hpp"

namespace drelvo::providers::openai {

core::StringMap<std::string> openai_request_headers(const OpenAICompatConfig& config,
                                                    const std::optional<core::StringMap<std::string>>& call_headers) {
  auto headers = openai_config_headers(config);
  if (call_headers) {
    for (const auto& [name, value] : *call_headers) headers.insert_or_assign(name, value);
  }
  return headers;
}

core::HeaderList header_list(const core::StringMap<std::string>& headers) {
  return core::HeaderList(headers.begin(), headers.end());
}

boost::asio::awaitable<transport::BufferedResponse> post_media_request(const OpenAICompatConfig& config,
                                                                      std::string_view path, core::HeaderList headers,
                                                                      transport::RequestBody body,
                                                                      const std::optional<core::CancelSignal>& cancel) {
  transport::HttpRequestSpec request;
  request.method = transport::HttpMethod::Post;
  request.url = config.base_url + std::string(path);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.cancel = cancel;
  co_return co_await transport::send_and_read_response(std::move(request), config.retry, config.error_paths);
}

}  // namespace drelvo::providers::openai
