#include "transport/json_request.hpp"

#include "core/model/core_error.hpp"
#include "core/redaction/credential_matcher.hpp"
#include "core/text/utf8.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/exchange_records.hpp"
#include "transport/logging.hpp"
#include "transport/retry_policy.hpp"

namespace drelvo::transport {
namespace {

// Kept out of read_response's body, so that its frame and hot code hold
// only what a successful answer needs.
[[noreturn]] void throw_unfinished(const HttpRequestSpec& request,
                                   const HttpClient& client, std::uint32_t attempt,
                                   Clock::time_point call_start, Transfer* failed) {
  if (!failed) {
    record_failed_attempt(request, client, attempt, elapsed_ms(call_start), "aborted after 2xx", std::nullopt);
    mark_call_transport_closed(request);
    throw core::CoreError::aborted();
  }
  auto failure = failed->failure();
  record_failed_attempt(request, client, attempt, elapsed_ms(call_start), *failure, std::nullopt);
  mark_call_transport_closed(request);
  throw client_failure_error(std::move(*failure), failed->failure_timed_out(), !failed->failure_is_final());
}

void log_response_body(const HttpRequestSpec& request, const HttpClient& client,
                       const std::string& body) {
  const auto preview = log_body_preview(core::utf8_lossy(body), request_credentials(request, client));
  log_event(http_log(), LogLevel::Trace, "response_body", {{"body", std::string_view(preview)}});
}

void record_answer(const HttpRequestSpec& request, const HttpClient& client, std::uint32_t attempt,
                   const BufferedResponse& out, Clock::time_point call_start) {
  core::HttpExchange ex;
  ex.attempt = attempt;
  ex.request = build_http_record(request, client);
  core::ResponseRecord response;
  response.status = out.status;
  response.headers = collect_redacted_headers(out.headers);
  std::string body = core::utf8_lossy(out.body);
  if (body.size() > MAX_RECORDED_BODY_BYTES)
    core::redact_then_cut(body, core::CredentialMatcher(ex.request.credentials), MAX_RECORDED_BODY_BYTES, false);
  response.body = std::move(body);
  ex.response = std::move(response);
  ex.timing.latency_ms = elapsed_ms(call_start);
  ex.finalized = true;
  record_exchange(request, std::move(ex));
  mark_call_transport_closed(request);
}

// The answer of a transfer that ended well, logged and recorded.
BufferedResponse finished_answer(HttpRequestSpec&& request, const HttpClient& client, AttemptResponse& sent,
                                 Clock::time_point call_start, AnswerCheck check) {
  BufferedResponse out;
  out.status = sent.response.status;
  out.headers = response_header_map(std::move(sent.response.headers));
  out.body = sent.response.body->take_body();
  // The level first: reading the environment costs more.
  if (http_log().enabled(LogLevel::Trace) && log_bodies_enabled())
    log_response_body(request, client, out.body);
  if (request.recording) record_answer(request, client, sent.attempt, out, call_start);
  // What the credentials are found in, kept for the rare answer that needs
  // them; nothing of the client, which the answer may outlive.
  auto kept = std::make_shared<HttpRequestSpec>();
  std::string proxy_url(proxy_url_for(request.url, client));
  kept->url = std::move(request.url);
  kept->headers = std::move(request.headers);
  kept->credentials = std::move(request.credentials);
  out.credentials = [kept, proxy_url = std::move(proxy_url)] { return request_credentials(*kept, proxy_url); };
  if (check) check(out);
  return out;
}

[[noreturn]] void throw_total_timeout(std::uint64_t total_ms) {
  throw core::CoreError::timeout("total timeout after " + std::to_string(total_ms) + "ms");
}

// The waits of an answer read whole, but for the ones read_response sets.
WaitSettings answer_waits(std::optional<std::uint64_t> overall_ms, bool resend_after_timeout) {
  WaitSettings waits;
  waits.overall_timeout_ms = overall_ms;
  waits.resend_after_timeout = resend_after_timeout;
  waits.collect_success_body = true;
  return waits;
}

// The whole request in one frame: the entry points below hand this awaitable
// on instead of awaiting it in frames of their own. Under `total_ms` when
// given, whose deadline replaces the client's overall limit.
asio::awaitable<BufferedResponse> read_response(HttpRequestSpec request, RetryPolicy policy, ErrorBodyPaths paths,
                                                WaitSettings waits, std::optional<std::uint64_t> total_ms,
                                                AnswerCheck check) {
  ensure_logging_from_env();
  const HttpClient& client = shared_http_client();
  const auto call_start = Clock::now();
  waits.wakeup = make_wakeup();
  waits.cancel = &request.cancel;
  if (total_ms) waits.deadline = saturating_add(call_start, *total_ms);

  try {
    auto sent = co_await send_with_retries(client, request, policy, paths, waits);
    Transfer& body = *sent.response.body.get();
    if (!co_await wait_transfer_finished(body, waits))
      throw_unfinished(request, client, sent.attempt, call_start, nullptr);
    if (body.failure())
      throw_unfinished(request, client, sent.attempt, call_start, &body);
    co_return finished_answer(std::move(request), client, sent, call_start, check);
  } catch (const DeadlinePassed&) {
    if (!total_ms) throw;
  }
  throw_total_timeout(*total_ms);
}

}  // namespace

asio::awaitable<BufferedResponse> send_and_read_response(HttpRequestSpec request, RetryPolicy policy,
                                                         ErrorBodyPaths paths) {
  return read_response(std::move(request), policy, paths, answer_waits(std::nullopt, true), std::nullopt, nullptr);
}

asio::awaitable<BufferedResponse> send_with_total_timeout(std::optional<core::TimeoutConfiguration> timeouts,
                                                          HttpRequestSpec request, RetryPolicy policy,
                                                          ErrorBodyPaths paths) {
  return send_with_limits(std::move(timeouts), AttemptLimit{}, std::move(request), policy, paths);
}

asio::awaitable<BufferedResponse> send_with_limits(std::optional<core::TimeoutConfiguration> timeouts,
                                                   AttemptLimit attempt, HttpRequestSpec request, RetryPolicy policy,
                                                   ErrorBodyPaths paths, AnswerCheck check) {
  check_timeouts(timeouts);
  const auto total = timeouts ? timeouts->total_ms : std::nullopt;
  if (!total) {
    const auto overall = attempt.ms ? std::optional(attempt.ms) : std::nullopt;
    return read_response(std::move(request), policy, paths, answer_waits(overall, attempt.resend_after_timeout),
                         std::nullopt, check);
  }
  if (*total == 0) throw core::CoreError::timeout("total timeout");
  // The call's own limit takes the place of the client's overall one.
  return read_response(std::move(request), policy, paths,
                       answer_waits(std::uint64_t{0}, attempt.resend_after_timeout), total, check);
}

}  // namespace drelvo::transport
