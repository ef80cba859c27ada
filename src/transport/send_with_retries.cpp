#include "transport/send_with_retries.hpp"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "core/redaction/credential_matcher.hpp"
#include "core/text/utf8.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/exchange_records.hpp"
#include "transport/logging.hpp"
#include "transport/request_building.hpp"
#include "transport/url.hpp"
#include "transport/wait_support.hpp"

namespace drelvo::transport {
namespace {

constexpr std::size_t kErrorBodyLimit = Transfer::kErrorBodyCap;

// The first value of `name`, when it is valid header text.
std::optional<std::string_view> header_text(const ResponseHeaders& headers, std::string_view name) {
  auto v = headers.find(name);
  if (!v || header_value_text(*v).size() != v->size()) return std::nullopt;
  return v;
}

std::optional<std::string> request_id_from(const ResponseHeaders& headers) {
  for (std::string_view name : kRequestIdHeaders)
    if (auto v = headers.find(name)) {
      if (header_value_text(*v).size() != v->size()) return std::nullopt;
      return std::string(*v);
    }
  return std::nullopt;
}

// The body as the error shows it: the request's credentials redacted
// first, then cut, so that a key the cut goes through leaves nothing.
std::string error_body_text(std::string bytes, std::uint64_t total, const std::vector<std::string>& credentials) {
  const bool cut_before = total > bytes.size();
  std::string text = core::utf8_lossy(bytes);
  if (core::redact_then_cut(text, core::CredentialMatcher(credentials), kErrorBodyLimit, cut_before))
    text += "\xE2\x80\xA6(truncated, full error body " + std::to_string(total) + " bytes)";
  return text;
}

std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::int64_t saturating_mul(std::int64_t a, std::uint32_t b) {
  if (a <= 0 || b == 0) return a * static_cast<std::int64_t>(b);
  if (a > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(b)) return std::numeric_limits<std::int64_t>::max();
  return a * static_cast<std::int64_t>(b);
}

void log_failed(const LogSpan* span, std::optional<std::uint16_t> last_status,
                std::uint32_t attempts, const core::CoreError& error) {
  log_event(http_log(), LogLevel::Error, "failed",
            {{"status", std::uint64_t{last_status.value_or(0)}},
             {"attempts", std::uint64_t{attempts}},
             {"reason", core::core_error_kind_label(error)}},
            span);
}

// The parts below are kept out of send_with_retries' body: what they hold
// would otherwise sit in every request's coroutine frame, and their code in
// the hot loop.

void log_request_lines(const HttpClient& client, const HttpRequestSpec& request,
                       const LogSpan* span) {
  const auto& target = http_log();
  if (target.enabled(LogLevel::Debug)) {
    const auto url = url_for_log(request.url);
    log_event(target, LogLevel::Debug, "request",
              {{"method", method_log_name(request.method)},
               {"url", std::string_view(url)},
               {"body_size", request_body_size(request)},
               {"header_count", std::uint64_t{request.headers.size()}}},
              span);
  }
  if (target.enabled(LogLevel::Trace) && has_json_body(request) && log_bodies_enabled()) {
    std::string text;
    try {
      text = json_body_text(request);
    } catch (const std::exception&) {
    }
    const auto preview = log_body_preview(text, request_credentials(request, client));
    log_event(target, LogLevel::Trace, "request_body", {{"body", std::string_view(preview)}}, span);
  }
}

std::unique_ptr<LogSpan> open_request_span(const HttpRequestSpec& request) {
  auto span = std::make_unique<LogSpan>();
  span->name = "http_request";
  span->set("method", method_log_name(request.method));
  span->set("host", host_for_log(request.url));
  span->set("attempt", std::uint64_t{0});
  return span;
}

// Errors are rare: held on the heap, they keep the request's frame small.
using HeldError = std::unique_ptr<core::CoreError>;

// Sets `error` to the error of a response outside 2xx, its body read whole;
// recorded as the attempt's failure.
asio::awaitable<void> note_failed_response(HeldError& error, const HttpClient& client, const HttpRequestSpec& request,
                                           const ErrorBodyPaths& paths, const WaitSettings& waits,
                                           HttpResponse& response, std::uint32_t recorded, std::int64_t latency) {
  auto request_id = request_id_from(response.headers);
  std::optional<std::int64_t> hint;
  if (response.status == 429) {
    auto parsed = parse_retry_after(header_text(response.headers, "retry-after-ms"),
                                    header_text(response.headers, "retry-after"), std::chrono::system_clock::now());
    if (parsed && *parsed >= 0) hint = parsed;
  }
  auto pairs = response_header_pairs(response.headers);
  if (!co_await wait_transfer_finished(*response.body.get(), waits)) throw core::CoreError::aborted();
  auto credentials = request_credentials(request, client);
  auto text = error_body_text(response.body->take_body(), response.body->body_total(), credentials);
  auto api_error = api_error_from_response(response.status, text, paths);
  core::ApiCallError fields = *api_error.api();
  fields.request_id = std::move(request_id);
  // A header's wait wins over one in the body; a body's counts on a 429 only, as a header's does.
  if (hint) fields.retry_after_ms = static_cast<std::uint64_t>(*hint);
  else if (response.status != 429) fields.retry_after_ms.reset();
  if (!paths.code_header.empty())
    if (auto type = header_text(response.headers, paths.code_header); type && !error_type_name(*type).empty())
      fields.provider_code = std::string(error_type_name(*type));
  auto err = core::CoreError::api_call(std::move(fields));
  record_failed_attempt(request, client, recorded, latency, err.display(),
                        build_response_record(response.status, std::move(pairs), text, credentials));
  error = std::make_unique<core::CoreError>(std::move(err));
}

// Sets `error` for a request that got no response, and whether it may be
// sent again.
void note_unanswered(HeldError& error, bool& resend, SendOutcome& outcome,
                     const WaitSettings& waits) {
  if (outcome.kind == SendOutcome::Kind::Cancelled) {
    error = std::make_unique<core::CoreError>(core::CoreError::aborted());
    return;
  }
  // A request that went out whole before the client's limit ended it is
  // not sent again when the caller says so (a billed call).
  resend = outcome.retryable && !(outcome.timed_out_after_send && !waits.resend_after_timeout);
  error = std::make_unique<core::CoreError>(client_failure_error(std::move(outcome.failure), outcome.timed_out, resend));
}

// Records an attempt that got no response; throws its error unless the
// attempt may be sent again.
void settle_unanswered(const HttpClient& client, const HttpRequestSpec& request,
                       std::uint32_t recorded, std::int64_t latency, bool resend,
                       const core::CoreError& error, const LogSpan* span,
                       std::optional<std::uint16_t> last_status, std::uint32_t attempts) {
  record_failed_attempt(request, client, recorded, latency, error.display(), std::nullopt);
  if (error.kind() == core::CoreErrorKind::Aborted) throw error;
  // The client's own time limit ends one attempt; the next may answer in time.
  const bool retryable = error.kind() == core::CoreErrorKind::Timeout
                             ? resend
                             : error.kind() == core::CoreErrorKind::ApiCall && error.api()->is_retryable;
  if (!retryable) {
    log_failed(span, last_status, attempts, error);
    throw error;
  }
}

// The wait before attempt `k + 1`, logged; throws the last error when no
// attempt is left, or when the wait the service asked for does not fit
// before the call's deadline: sleeping to the deadline would turn a rate
// limit into a timeout that says nothing of it.
std::uint64_t plan_retry(const RetryPolicy& policy, std::uint32_t k,
                         std::int64_t backoff, const core::CoreError& last_error,
                         std::optional<std::uint16_t> last_status, LogSpan* span,
                         std::optional<Clock::time_point> deadline) {
  if (k >= policy.max_retries) {
    log_failed(span, last_status, k + 1, last_error);
    throw last_error;
  }
  std::optional<std::int64_t> server_ms;
  if (auto ms = last_error.api() ? last_error.api()->retry_after_ms : std::nullopt) {
    server_ms = *ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(*ms);
    if (deadline && saturating_add(Clock::now(), *ms) >= *deadline) {
      log_failed(span, last_status, k + 1, last_error);
      throw last_error;
    }
  }
  const std::uint64_t delay = retry_delay_ms(server_ms, backoff);
  log_event(http_log(), LogLevel::Warn, "retry",
            {{"attempt", std::uint64_t{k + 1}},
             {"max_retries", std::uint64_t{policy.max_retries}},
             {"status", std::uint64_t{last_status.value_or(0)}},
             {"delay_ms", delay},
             {"reason", core::core_error_kind_label(last_error)}},
            span);
  if (span) span->set("attempt", std::uint64_t{k + 1});
  return delay;
}

asio::awaitable<void> wait_before_retry(const WaitSettings& waits, const HttpRequestSpec& request,
                                        std::uint64_t delay) {
  const auto wake_at = saturating_add(Clock::now(), delay);
  DeadlineTimer timer(waits.wakeup);
  auto end = co_await wait_until_ready(waits.wakeup, request.cancel, waits.deadline, [&] {
    if (Clock::now() >= wake_at) return true;
    timer.arm(wake_at);
    return false;
  });
  if (end == WaitEnd::Cancelled) throw core::CoreError::aborted();
  if (end == WaitEnd::Deadline) throw DeadlinePassed{};
}

// The request as the client sends it, or the error that stops it.
std::optional<PreparedRequest> prepare_attempt(const HttpClient& client, const HttpRequestSpec& request,
                                               HeldError& error) {
  if (request.cancel && request.cancel->is_cancelled()) {
    error = std::make_unique<core::CoreError>(core::CoreError::aborted());
    return std::nullopt;
  }
  try {
    return build_http_request(client, request);
  } catch (const core::CoreError& e) {
    error = std::make_unique<core::CoreError>(e);
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                   RetryPolicy policy, ErrorBodyPaths paths, WaitSettings waits) {
  if (!waits.wakeup) waits.wakeup = make_wakeup();
  waits.cancel = &request.cancel;
  const auto& target = http_log();
  std::unique_ptr<LogSpan> span;
  if (target.enabled(LogLevel::Debug))
    span = open_request_span(request);

  std::int64_t backoff = whole_ms(policy.initial_delay);
  std::optional<std::uint16_t> last_status;
  // The error of the attempt in hand, then of the last one.
  HeldError error;

  for (std::uint32_t k = 0;; ++k) {
    const auto attempt_start = Clock::now();
    const std::uint32_t recorded = request.recording ? request.recording->recorded_attempt(k) : k;
    if (target.enabled(LogLevel::Debug))
      log_request_lines(client, request, span.get());

    error.reset();
    bool resend = true;
    bool answered = false;
    if (auto prepared = prepare_attempt(client, request, error)) {
      SendOutcome outcome = co_await send_request(client, std::move(*prepared), waits);
      if (outcome.kind == SendOutcome::Kind::Response) {
        answered = true;
        const auto latency = elapsed_ms(attempt_start);
        auto& response = outcome.response;
        last_status = response.status;
        log_event(target, LogLevel::Debug, "response",
                  {{"status", std::uint64_t{response.status}}, {"latency_ms", latency}}, span.get());
        if (response.status >= 200 && response.status <= 299)
          co_return AttemptResponse{std::move(response), recorded};
        co_await note_failed_response(error, client, request, paths, waits, response, recorded, latency);
        if (!error->api()->is_retryable) throw *error;
      } else {
        note_unanswered(error, resend, outcome, waits);
      }
    }
    if (!answered)
      settle_unanswered(client, request, recorded, elapsed_ms(attempt_start), resend, *error, span.get(), last_status,
                        k + 1);

    co_await wait_before_retry(waits, request, plan_retry(policy, k, backoff, *error, last_status, span.get(), waits.deadline));
    backoff = saturating_mul(backoff, policy.backoff_factor);
  }
}

asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                   RetryPolicy policy, ErrorBodyPaths paths) {
  return send_with_retries(client, request, policy, paths, WaitSettings{});
}

}  // namespace drelvo::transport
