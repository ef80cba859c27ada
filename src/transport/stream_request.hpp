// Streamed responses: send_with_retries on the streaming client,
// and, once a 2xx head has arrived, the body as a ResponseByteStream built in
// layers: deadlines and cancellation outside, logging and the exchange
// record in the middle, the HTTP body inside.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/core_error.hpp"
#include "core/model/timeout_configuration.hpp"
#include "transport/byte_stream.hpp"
#include "transport/http_request.hpp"
#include "transport/response_headers.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::transport {

struct StreamingResponse {
  std::uint16_t status = 0;  // 200 to 299
  HeaderMap headers;         // lower-case names, not redacted
  ResponseByteStream stream;
};

// The open under the call's limits: the first-chunk and total limits (the
// earlier of the two) bound the wait for the response head too, and all
// three bound the body afterwards.
boost::asio::awaitable<StreamingResponse> open_stream_with_total_timeout(
    std::optional<core::TimeoutConfiguration> timeouts, HttpRequestSpec request, RetryPolicy policy,
    ErrorBodyPaths paths);

// The open without limits; the stream it gives never times out.
boost::asio::awaitable<StreamingResponse> open_stream(HttpRequestSpec request, RetryPolicy policy, ErrorBodyPaths paths);

// A failure while reading a streamed body: ApiCall, retryable, with the
// request id; one of the client's time limits is the timeout kind.
core::CoreError body_error_to_core_error(const std::optional<std::string>& request_id, std::string failure,
                                         bool timed_out = false);

}  // namespace drelvo::transport
