/*
 * Assembles the headers of a media call and sends its body as a POST under the configured retry
 * policy and error paths. openai_request_headers starts from the configuration's headers, the same
 * ones the chat model uses, and puts the call's own on top; post_media_request takes the finished
 * list.
 */
#include "providers/openai/media_request.hpp"

#include "core/model/header_map.hpp"
#include "core/text/ascii.hpp"
#include "providers/openai/model.hpp"

namespace drelvo::providers::openai {

core::StringMap<std::string> openai_request_headers(const OpenAICompatConfig& config,
                                                    const std::optional<core::StringMap<std::string>>& call_headers) {
  auto headers = openai_config_headers(config);
  if (call_headers) core::put_headers(headers, *call_headers);
  return headers;
}

boost::asio::awaitable<transport::BufferedResponse> post_media_request(
    const OpenAICompatConfig& config, std::string_view path, core::HeaderList headers, transport::RequestBody body,
    const std::optional<core::CancelSignal>& cancel, const std::optional<core::TimeoutConfiguration>& timeout,
    common::MediaWork work) {
  // A form goes with its own type, which names its boundary.
  if (std::holds_alternative<transport::BytesBody>(body)) {
    // Names are compared in lower case and every match goes, so "Content-Type" and "content-type"
    // are both removed.
    std::erase_if(headers, [](const auto& header) { return core::ascii_lower(header.first) == "content-type"; });
  }
  transport::HttpRequestSpec request;
  request.method = transport::HttpMethod::Post;
  // The two are simply joined, so `path` has to bring its leading slash.
  request.url = config.base_url + std::string(path);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.cancel = cancel;
  co_return co_await transport::send_with_limits(timeout, common::media_attempt_limit(work), std::move(request),
                                                 config.retry, config.error_paths);
}

}  // namespace drelvo::providers::openai
