// Requests whose response is read whole: the send loop on the
// request client, then the 2xx body read into memory (raced against the
// call's signal), logged on request and recorded; optionally under the
// call's total timeout.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/timeout_configuration.hpp"
#include "transport/http_request.hpp"
#include "transport/response_headers.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::transport {

struct BufferedResponse {
  std::uint16_t status = 0;  // 200 to 299
  HeaderMap headers;         // lower-case names, not redacted
  std::string body;          // exactly as received
  // The credentials the request carried (see request_credentials), worked
  // out only when asked: for an error the answer holds in place of a result.
  std::function<std::vector<std::string>()> credentials;
};

// Without a total limit; the request client's 30 s overall limit applies.
boost::asio::awaitable<BufferedResponse> send_and_read_response(HttpRequestSpec request, RetryPolicy policy,
                                                                ErrorBodyPaths paths);

// Under `total_ms` when given, which then replaces the client's 30 s limit.
boost::asio::awaitable<BufferedResponse> send_with_total_timeout(std::optional<core::TimeoutConfiguration> timeouts,
                                                                 HttpRequestSpec request, RetryPolicy policy,
                                                                 ErrorBodyPaths paths);

// The limit of each attempt of a call that has no total limit, in place of
// the client's 30 s; and whether an attempt that reaches it after its
// request has gone out whole is sent again. A call the service bills once
// it has the request is not: it fails with a Timeout error instead.
struct AttemptLimit {
  std::uint64_t ms = 0;  // 0: the client's own
  bool resend_after_timeout = true;

  bool operator==(const AttemptLimit&) const = default;
};

// Long enough for a slow generation: what the services' own clients give a
// request.
inline constexpr std::uint64_t kGenerationAttemptLimitMs = 600'000;

// Looks at a 2xx answer, once it is read and recorded, before it is handed
// on; throws to refuse it.
using AnswerCheck = void (*)(const BufferedResponse&);

// Under `total_ms` when given, as `send_with_total_timeout`; otherwise every
// attempt under `attempt`.
boost::asio::awaitable<BufferedResponse> send_with_limits(std::optional<core::TimeoutConfiguration> timeouts,
                                                          AttemptLimit attempt, HttpRequestSpec request,
                                                          RetryPolicy policy, ErrorBodyPaths paths,
                                                          AnswerCheck check = nullptr);

}  // namespace drelvo::transport
