#include "transport/send_loop.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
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

std::optional<std::string> request_id_of(const ResponseHeaders& headers) {
  for (std::string_view name : kRequestIdHeaders)
    if (auto v = headers.find(name)) {
      if (header_value_text(*v).size() != v->size()) return std::nullopt;
      return std::string(*v);
    }
  return std::nullopt;
}

std::string error_body_text(std::string bytes, std::uint64_t total) {
  std::string text = core::utf8_lossy(bytes);
  if (total > kErrorBodyLimit || text.size() > kErrorBodyLimit) {
    text.resize(core::floor_char_boundary(text, kErrorBodyLimit).size());
    text += "\xE2\x80\xA6(truncated, full error body " + std::to_string(total) + " bytes)";
  }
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

void log_failed(const LogSpan* span, std::optional<std::uint16_t> last_status, std::uint32_t attempts,
                const core::CoreError& error) {
  log_event(http_log(), LogLevel::Error, "failed",
            {{"status", std::uint64_t{last_status.value_or(0)}},
             {"attempts", std::uint64_t{attempts}},
             {"reason", core::core_error_kind_label(error)}},
            span);
}

}  // namespace

asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                   RetryPolicy policy, ErrorBodyPaths paths, WaitSettings waits) {
  if (!waits.wakeup) waits.wakeup = make_wakeup();
  waits.cancel = &request.cancel;
  const auto& target = http_log();
  std::optional<LogSpan> span;
  if (target.enabled(LogLevel::Debug)) {
    span.emplace();
    span->name = "http_request";
    span->set("method", method_log_name(request.method));
    span->set("host", host_for_log(request.url));
    span->set("attempt", std::uint64_t{0});
  }
  const LogSpan* span_ptr = span ? &*span : nullptr;

  std::int64_t backoff = whole_ms(policy.initial_delay);
  std::optional<std::uint16_t> last_status;
  std::optional<core::CoreError> last_error;

  for (std::uint32_t k = 0;; ++k) {
    const auto attempt_start = Clock::now();
    const std::uint32_t recorded = request.recording ? request.recording->recorded_attempt(k) : k;
    if (target.enabled(LogLevel::Debug)) {
      const auto url = url_for_log(request.url);
      log_event(target, LogLevel::Debug, "request",
                {{"method", method_log_name(request.method)},
                 {"url", std::string_view(url)},
                 {"body_size", request_body_size(request)},
                 {"header_count", std::uint64_t{request.headers.size()}}},
                span_ptr);
    }
    if (log_bodies_enabled() && std::holds_alternative<JsonBody>(request.body) && target.enabled(LogLevel::Trace)) {
      std::string text;
      try {
        text = core::to_json_text(std::get<JsonBody>(request.body).value);
      } catch (const std::exception&) {
      }
      const auto preview = log_body_preview(text, request_credentials(request, client));
      log_event(target, LogLevel::Trace, "request_body", {{"body", std::string_view(preview)}}, span_ptr);
    }

    std::optional<core::CoreError> error;
    bool resend = true;
    SendOutcome outcome;
    if (request.cancel && request.cancel->is_cancelled()) {
      error = core::CoreError::aborted();
    } else {
      std::optional<PreparedRequest> prepared;
      try {
        prepared = build_http_request(client, request);
      } catch (const core::CoreError& e) {
        error = e;
      }
      if (prepared) {
        outcome = co_await send_request(client, std::move(*prepared), waits);
        if (outcome.kind == SendOutcome::Kind::Cancelled) {
          error = core::CoreError::aborted();
        } else if (outcome.kind == SendOutcome::Kind::Failed) {
          // A request that went out whole before the client's limit ended
          // it is not sent again when the caller says so (a billed call).
          resend = outcome.retryable && !(outcome.timed_out_after_send && !waits.resend_after_timeout);
          error = client_failure_error(std::move(outcome.failure), outcome.timed_out, resend);
        }
      }
    }
    const auto latency = elapsed_ms(attempt_start);

    if (!error) {
      auto& response = outcome.response;
      last_status = response.status;
      log_event(target, LogLevel::Debug, "response",
                {{"status", std::uint64_t{response.status}}, {"latency_ms", latency}}, span_ptr);
      if (response.status >= 200 && response.status <= 299) co_return AttemptResponse{std::move(response), recorded};

      auto request_id = request_id_of(response.headers);
      std::optional<std::int64_t> hint;
      if (response.status == 429) {
        auto parsed = parse_retry_after(header_text(response.headers, "retry-after-ms"),
                                        header_text(response.headers, "retry-after"), std::chrono::system_clock::now());
        if (parsed && *parsed >= 0) hint = parsed;
      }
      auto pairs = response_header_pairs(response.headers);
      if (!co_await wait_transfer_finished(*response.body.get(), waits)) throw core::CoreError::aborted();
      auto text = error_body_text(response.body->take_body(), response.body->body_total());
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
      record_failed_attempt(request, client, recorded, latency, err.display(), build_response_record(response.status, std::move(pairs), text));
      if (!err.api()->is_retryable) throw err;
      last_error = std::move(err);
    } else {
      record_failed_attempt(request, client, recorded, latency, error->display(), std::nullopt);
      if (error->kind() == core::CoreErrorKind::Aborted) throw *error;
      // The client's own time limit ends one attempt; the next may answer in time.
      const bool retryable = error->kind() == core::CoreErrorKind::Timeout
                                 ? resend
                                 : error->kind() == core::CoreErrorKind::ApiCall && error->api()->is_retryable;
      if (!retryable) {
        log_failed(span_ptr, last_status, k + 1, *error);
        throw *error;
      }
      last_error = std::move(error);
    }

    if (k >= policy.max_retries) {
      log_failed(span_ptr, last_status, k + 1, *last_error);
      throw *last_error;
    }
    std::optional<std::int64_t> server_ms;
    if (auto ms = last_error->api() ? last_error->api()->retry_after_ms : std::nullopt) {
      server_ms = *ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(*ms);
    }
    const std::uint64_t delay = retry_delay_ms(server_ms, backoff);
    log_event(target, LogLevel::Warn, "retry",
              {{"attempt", std::uint64_t{k + 1}},
               {"max_retries", std::uint64_t{policy.max_retries}},
               {"status", std::uint64_t{last_status.value_or(0)}},
               {"delay_ms", delay},
               {"reason", core::core_error_kind_label(*last_error)}},
              span_ptr);
    if (span) span->set("attempt", std::uint64_t{k + 1});

    const auto wake_at = saturating_add(Clock::now(), delay);
    DeadlineTimer timer(waits.wakeup);
    auto end = co_await wait_until_ready(waits.wakeup, request.cancel, waits.deadline, [&] {
      if (Clock::now() >= wake_at) return true;
      timer.arm(wake_at);
      return false;
    });
    if (end == WaitEnd::Cancelled) throw core::CoreError::aborted();
    if (end == WaitEnd::Deadline) throw DeadlinePassed{};
    backoff = saturating_mul(backoff, policy.backoff_factor);
  }
}

asio::awaitable<AttemptResponse> send_with_retries(const HttpClient& client, const HttpRequestSpec& request,
                                                   RetryPolicy policy, ErrorBodyPaths paths) {
  return send_with_retries(client, request, policy, paths, WaitSettings{});
}

}  // namespace drelvo::transport
