// One request through an HttpClient until its final response head:
// redirects followed under the client's rules, every wait ended by the
// call's cancellation signal and deadline. Internal header: include it only
// from the transport's .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/model/cancel_signal.hpp"
#include "transport/deadline.hpp"
#include "transport/http_client.hpp"
#include "transport/request_building.hpp"
#include "transport/runtime.hpp"
#include "transport/wakeup.hpp"

namespace drelvo::transport {

// Thrown out of a wait when the call's deadline has passed; the caller that
// set the deadline turns it into its Timeout error.
struct DeadlinePassed {};

// How the waits of one request behave.
struct WaitSettings {
  WakeupPtr wakeup;
  const std::optional<core::CancelSignal>* cancel = nullptr;
  std::optional<Clock::time_point> deadline;
  // Replaces the client's overall limit for this call; 0 means none.
  std::optional<std::uint64_t> overall_timeout_ms;
  // False for a call whose attempt may be billed once its request is in: an
  // attempt that reaches the overall limit after sending it ends the call.
  bool resend_after_timeout = true;
  // Read a 2xx body whole inside the transfer, up to `max_collected_body`.
  bool collect_success_body = false;
  std::size_t max_collected_body = kMaxCollectedBody;
};

struct SendOutcome {
  enum class Kind { Response, Cancelled, Failed } kind = Kind::Failed;
  HttpResponse response;
  std::string failure;  // the client's text for a failed exchange
  // False when sending the same request again must fail the same way: a
  // refused or endless redirect, a URL that curl cannot use.
  bool retryable = true;
  // The failure was one of the client's own time limits.
  bool timed_out = false;
  // The client's overall limit ended the exchange after the whole request
  // had been sent.
  bool timed_out_after_send = false;
};

// Redirects: at most 10 in a row; never from https to http; credentials are
// dropped when the host or port changes.
boost::asio::awaitable<SendOutcome> send_request(const HttpClient& client, PreparedRequest request,
                                                 const WaitSettings& waits);

// Waits until the transfer has ended: false when the signal fired first.
// Throws DeadlinePassed.
boost::asio::awaitable<bool> wait_transfer_finished(Transfer& transfer, const WaitSettings& waits);

}  // namespace drelvo::transport

#include "transport/send_with_retries.hpp"

namespace drelvo::transport {

// send_with_retries with a caller's waits (deadline, body handling).
boost::asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                          RetryPolicy policy, ErrorBodyPaths paths, WaitSettings waits);

}  // namespace drelvo::transport
