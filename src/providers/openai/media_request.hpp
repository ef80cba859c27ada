// What every OpenAI media request shares: the header set (bearer key,
// account headers, configured headers, the call's headers) and the POST
// with the configuration's retry policy and error paths.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/timeout_configuration.hpp"
#include "providers/common/media_exchange.hpp"
#include "providers/openai/config.hpp"
#include "transport/http_request.hpp"
#include "transport/json_request.hpp"

namespace drelvo::providers::openai {

// "Authorization", "OpenAI-Organization", "OpenAI-Project", the configured
// headers, then `call_headers`; a later name replaces an earlier one only
// when it is spelled exactly the same.
core::StringMap<std::string> openai_request_headers(const OpenAICompatConfig& config,
                                                    const std::optional<core::StringMap<std::string>>& call_headers);

// POSTs `body` to the base URL followed by `path` under the call's time
// limits (the media ones when it sets none); a byte body (a form) goes with
// its own content type, never with one of `headers`. Throws the transport's
// CoreError.
boost::asio::awaitable<transport::BufferedResponse> post_media_request(
    const OpenAICompatConfig& config, std::string_view path, core::HeaderList headers, transport::RequestBody body,
    const std::optional<core::CancelSignal>& cancel, const std::optional<core::TimeoutConfiguration>& timeout,
    common::MediaWork work);

}  // namespace drelvo::providers::openai
