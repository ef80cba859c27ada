// send_with_retries: one provider request sent through a given client with
// up to max_retries + 1 attempts, each logged and, when failed, recorded;
// error statuses become ApiCall errors, the client's own time limits the
// timeout kind (retried like other network failures); waits between attempts grow by the
// backoff factor with full jitter and honour the server's Retry-After. The
// first 2xx response head comes back with its body unread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "transport/http_client.hpp"
#include "transport/http_request.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::transport {

struct AttemptResponse {
  HttpResponse response;
  std::uint32_t attempt = 0;  // as recorded (numbered across the call's requests when it is recorded)
};

// Throws the CoreError of the last failed attempt, the first one that is not
// retried, or Aborted once the request's signal fires.
boost::asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                          RetryPolicy policy, ErrorBodyPaths paths);

}  // namespace drelvo::transport
