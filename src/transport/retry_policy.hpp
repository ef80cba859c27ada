// The pure rules behind retrying: which statuses are worth another attempt,
// how an error response or a stream error object becomes an ApiCall error,
// how the server's Retry-After hints read, and the jittered wait before the
// next attempt. Nothing here sends, sleeps or logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/model/core_error.hpp"

namespace drelvo::transport {

// A provider's retry settings; a call may replace `max_retries`.
struct RetryPolicy {
  std::chrono::nanoseconds initial_delay = std::chrono::seconds(2);
  std::uint32_t max_retries = 2;
  std::uint32_t backoff_factor = 2;
};

// Where a service keeps its message and its error code in an error body;
// each service names its own. The spans point at static name lists.
struct ErrorBodyPaths {
  std::span<const std::string_view> message_path;
  std::span<const std::string_view> code_path;
  // Tried when `message_path` finds no text: a service that spells the
  // member two ways.
  std::span<const std::string_view> alt_message_path = {};
  // Tried when `code_path` finds no text, or an empty one: a service that
  // names the error by its code where it has one, else by its type.
  std::span<const std::string_view> alt_code_path = {};
  // A response header (lower case) that names the error type; it wins over
  // the body's code. With it set, codes are error type names, read by
  // `error_type_name`.
  std::string_view code_header = {};
  // A list of error details; one with a "retryDelay" duration ("1.5s")
  // gives the wait the service asks for.
  std::span<const std::string_view> details_path = {};
};

// The name in an error type text: what comes before a ':' (a documentation
// link may follow) and after a '#' (a namespace may lead).
std::string_view error_type_name(std::string_view text);

// 408, 409, 429 and every status from 500 up.
bool is_retryable_status(std::uint16_t status);

// The ApiCall error of a response with an error status; `request_id` and
// the header's code and wait are left for send_with_retries.
// `retry_after_ms` is the wait in the body's error details, when the paths
// name them.
core::CoreError api_error_from_response(std::uint16_t status, std::string_view body, ErrorBodyPaths paths);

// The error of a failed exchange that has no response to show: a time limit
// of the HTTP client (connecting, the per-attempt limit) is the timeout kind,
// like every other time limit; anything else (a refused or reset
// connection, a broken body) an ApiCall error without a status.
core::CoreError client_failure_error(std::string message, bool timed_out, bool retryable,
                                     std::optional<std::string> request_id = std::nullopt);

// The ApiCall error of an error object that a service sent inside a stream:
// its message; as provider code its "code" when that is a non-empty text,
// else its "type", else a whole-number "code" written out; a "code" that is
// an HTTP status is the status too, and gives the retry decision.
core::CoreError stream_error_from_json(const core::Json& value);

// Milliseconds from "retry-after-ms", else "retry-after" (seconds or an
// HTTP-date against `now`); may be negative.
std::optional<std::int64_t> parse_retry_after(std::optional<std::string_view> retry_after_ms,
                                              std::optional<std::string_view> retry_after,
                                              std::chrono::system_clock::time_point now);

// A server wait at or above this is taken only when it is below the backoff.
inline constexpr std::int64_t kServerWaitCapMs = 60'000;
// The most that jitter adds to a server wait (a fifth of it, at most this).
inline constexpr std::uint64_t kServerJitterCapMs = 1'000;

// The server's wait (when usable) plus a little jitter, never less than it
// asked; else full jitter over the backoff.
std::uint64_t retry_delay_ms(std::optional<std::int64_t> server_ms, std::int64_t backoff_ms);

}  // namespace drelvo::transport
