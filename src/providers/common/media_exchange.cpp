#include "providers/common/media_exchange.hpp"

#include <nlohmann/json.hpp>

#include "core/common/base64.hpp"
#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "core/model/header_map.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/timestamp.hpp"

namespace drelvo::providers::common {

core::StringMap<std::string> media_headers(std::string auth_name, std::string auth_value,
                                           const std::optional<core::StringMap<std::string>>& endpoint_headers,
                                           const std::optional<core::StringMap<std::string>>& call_headers) {
  core::StringMap<std::string> headers;
  headers.insert_or_assign(std::move(auth_name), std::move(auth_value));
  for (const auto* extra : {&endpoint_headers, &call_headers})
    if (*extra) core::put_headers(headers, **extra);
  return headers;
}

core::HeaderList media_header_list(const core::StringMap<std::string>& headers) {
  return core::HeaderList(headers.begin(), headers.end());
}

transport::HttpRequestSpec media_json_request(std::string url, core::HeaderList headers, core::Json body,
                                              const std::optional<core::CancelSignal>& cancel) {
  transport::HttpRequestSpec request;
  request.method = transport::HttpMethod::Post;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = transport::JsonBody{std::move(body)};
  request.cancel = cancel;
  return request;
}

transport::AttemptLimit media_attempt_limit(MediaWork work) {
  return transport::AttemptLimit{kMediaAttemptLimitMs, work == MediaWork::Read};
}

boost::asio::awaitable<transport::BufferedResponse> send_media_request(
    const Endpoint& endpoint, transport::HttpRequestSpec request,
    const std::optional<core::TimeoutConfiguration>& timeout, MediaWork work) {
  co_return co_await transport::send_with_limits(timeout, media_attempt_limit(work), std::move(request),
                                                 endpoint.retry, endpoint.error_paths);
}

core::Json parse_answer_json(std::string_view body) {
  try {
    return core::parse_json_value(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
}

core::ResponseMetadata stamped_response(std::string model_id, transport::HeaderMap headers) {
  core::ResponseMetadata response;
  response.timestamp = rfc3339_now();
  response.model_id = std::move(model_id);
  response.headers = std::move(headers);
  return response;
}

std::string file_data_base64(const core::FileData& data) {
  if (const auto* text = std::get_if<core::FileData::Base64>(&data.value)) return text->text;
  return core::base64_encode(std::get<core::FileData::Binary>(data.value).bytes);
}

std::optional<std::uint32_t> json_count(const core::Json* value) {
  const auto count = non_negative_integer(value);
  if (!count) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

const core::Json* string_option(const core::Json* entry, std::string_view key) {
  const core::Json* value = entry ? json_member(*entry, key) : nullptr;
  return value && value->is_string() ? value : nullptr;
}

}  // namespace drelvo::providers::common
