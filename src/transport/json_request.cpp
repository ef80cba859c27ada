#include "transport/json_request.hpp"

#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/exchange_records.hpp"
#include "transport/logging.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::transport {
namespace {

// The whole road in one frame: the entry points below hand this awaitable
// on instead of awaiting it in frames of their own. Under `total_ms` when
// given, whose deadline replaces the client's overall limit.
asio::awaitable<BufferedResponse> read_response(HttpRequestSpec request, RetryPolicy policy, ErrorBodyPaths paths,
                                                std::optional<std::uint64_t> total_ms,
                                                std::optional<std::uint64_t> overall_ms, bool resend_after_timeout) {
  ensure_logging_from_env();
  const HttpClient& client = shared_http_client();
  const auto call_start = Clock::now();
  WaitSettings waits;
  waits.wakeup = make_wakeup();
  waits.cancel = &request.cancel;
  if (total_ms) waits.deadline = saturating_add(call_start, *total_ms);
  waits.overall_timeout_ms = overall_ms;
  waits.resend_after_timeout = resend_after_timeout;
  waits.collect_success_body = true;

  try {
    auto sent = co_await send_with_retries(client, request, policy, paths, waits);
    BufferedResponse out;
    out.status = sent.response.status;
    out.headers = response_header_map(std::move(sent.response.headers));
    Transfer& body = *sent.response.body.get();

    if (!co_await wait_transfer_finished(body, waits)) {
      record_failed_attempt(request, client, sent.attempt, elapsed_ms(call_start), "aborted after 2xx", std::nullopt);
      mark_call_transport_closed(request);
      throw core::CoreError::aborted();
    }
    if (auto failure = body.failure()) {
      record_failed_attempt(request, client, sent.attempt, elapsed_ms(call_start), *failure, std::nullopt);
      mark_call_transport_closed(request);
      throw client_failure_error(std::move(*failure), body.failure_timed_out(), !body.failure_is_final());
    }
    out.body = body.take_body();

    // The level first: reading the environment costs more.
    if (http_log().enabled(LogLevel::Trace) && log_bodies_enabled()) {
      const auto preview = log_body_preview(core::utf8_lossy(out.body), request_credentials(request, client));
      log_event(http_log(), LogLevel::Trace, "response_body", {{"body", std::string_view(preview)}});
    }
    if (request.recording) {
      core::HttpExchange ex;
      ex.attempt = sent.attempt;
      ex.request = build_http_record(request, client);
      core::ResponseRecord response;
      response.status = out.status;
      response.headers = collect_redacted_headers(out.headers);
      response.body = std::string(core::floor_char_boundary(core::utf8_lossy(out.body), MAX_RECORDED_BODY_BYTES));
      ex.response = std::move(response);
      ex.timing.latency_ms = elapsed_ms(call_start);
      ex.finalized = true;
      record_exchange(request, std::move(ex));
      mark_call_transport_closed(request);
    }
    co_return out;
  } catch (const DeadlinePassed&) {
    if (!total_ms) throw;
  }
  throw core::CoreError::timeout("total timeout after " + std::to_string(*total_ms) + "ms");
}

}  // namespace

asio::awaitable<BufferedResponse> send_and_read_response(HttpRequestSpec request, RetryPolicy policy,
                                                         ErrorBodyPaths paths) {
  return read_response(std::move(request), policy, paths, std::nullopt, std::nullopt, true);
}

asio::awaitable<BufferedResponse> send_with_total_timeout(std::optional<core::TimeoutConfiguration> timeouts,
                                                          HttpRequestSpec request, RetryPolicy policy,
                                                          ErrorBodyPaths paths) {
  return send_with_limits(std::move(timeouts), AttemptLimit{}, std::move(request), policy, paths);
}

asio::awaitable<BufferedResponse> send_with_limits(std::optional<core::TimeoutConfiguration> timeouts,
                                                   AttemptLimit attempt, HttpRequestSpec request, RetryPolicy policy,
                                                   ErrorBodyPaths paths) {
  check_timeouts(timeouts);
  const auto total = timeouts ? timeouts->total_ms : std::nullopt;
  if (!total) {
    const auto overall = attempt.ms ? std::optional(attempt.ms) : std::nullopt;
    return read_response(std::move(request), policy, paths, std::nullopt, overall, attempt.resend_after_timeout);
  }
  if (*total == 0) throw core::CoreError::timeout("total timeout");
  // The call's own limit takes the place of the client's overall one.
  return read_response(std::move(request), policy, paths, total, std::uint64_t{0}, attempt.resend_after_timeout);
}

}  // namespace drelvo::transport
