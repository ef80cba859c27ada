#include "transport/retry_policy.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::transport {
namespace {

using core::Json;

const Json& follow_path(const Json& root, std::span<const std::string_view> path) {
  const Json* v = &root;
  for (auto name : path) {
    if (!v->is_object()) return root;
    auto it = v->find(std::string(name));
    if (it == v->end()) return root;
    v = &*it;
  }
  return *v;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal floating-point number filling the whole text; "inf" and "nan"
// read as themselves.
std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as decimal parsing
    // rounds.
    bool neg = s.front() == '-';
    auto digits = s.substr(neg ? 1 : 0);
    auto e = digits.find_first_of("eE");
    bool tiny = e != std::string_view::npos && digits.size() > e + 1 && digits[e + 1] == '-';
    v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

std::int64_t clamp_i64(double v) {
  constexpr double kMax = 9223372036854775807.0;
  if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

bool is_retryable_status(std::uint16_t status) {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

core::CoreError api_error_from_response(std::uint16_t status, std::string_view body, ErrorBodyPaths paths) {
  core::ApiCallError e;
  e.status_code = status;
  e.is_retryable = is_retryable_status(status);
  e.message = std::string(body);
  try {
    Json doc = core::parse_json_value(body);
    const Json& msg = follow_path(doc, paths.message_path);
    if (msg.is_string()) e.message = msg.get<std::string>();
    const Json& code = follow_path(doc, paths.code_path);
    if (code.is_string()) e.provider_code = code.get<std::string>();
  } catch (const core::JsonReadError&) {
  }
  if (!body.empty()) e.response_body = std::string(body);
  return core::CoreError::api_call(std::move(e));
}

core::CoreError client_failure_error(std::string message, bool timed_out, bool retryable,
                                     std::optional<std::string> request_id) {
  if (timed_out) return core::CoreError::timeout(std::move(message));
  core::ApiCallError e;
  e.message = std::move(message);
  e.request_id = std::move(request_id);
  e.is_retryable = retryable;
  return core::CoreError::api_call(std::move(e));
}

core::CoreError stream_error_from_json(const Json& value) {
  core::ApiCallError e;
  e.message = "Unknown stream error";
  if (value.is_object()) {
    auto member = [&](const char* name) -> const Json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    auto string_member = [&](const char* name) -> std::optional<std::string> {
      const Json* v = member(name);
      if (v && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    };
    if (auto m = string_member("message")) e.message = *m;
    const Json* code = member("code");
    if (code && code->is_string()) {
      e.provider_code = code->get<std::string>();
    } else {
      auto n = code ? non_negative_integer(*code) : std::nullopt;
      if (n && *n >= 100 && *n <= 599) e.status_code = static_cast<std::uint16_t>(*n);
      e.provider_code = string_member("type");
    }
    if (const Json* ms = member("retry_after_ms"); ms && non_negative_integer(*ms)) {
      e.retry_after_ms = *non_negative_integer(*ms);
    } else if (const Json* s = member("retry_after"); s && non_negative_integer(*s)) {
      std::uint64_t secs = *non_negative_integer(*s);
      // Seconds beyond what milliseconds can count saturate.
      e.retry_after_ms = secs > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                                   : secs * 1000;
    }
  }
  e.response_body = core::to_json_text(value);
  e.is_retryable = e.status_code ? is_retryable_status(*e.status_code) : false;
  return core::CoreError::api_call(std::move(e));
}

std::optional<std::int64_t> parse_retry_after(std::optional<std::string_view> retry_after_ms,
                                              std::optional<std::string_view> retry_after,
                                              std::chrono::system_clock::time_point now) {
  if (retry_after_ms) {
    if (auto v = parse_float(trim(*retry_after_ms)); v && std::isfinite(*v)) return clamp_i64(std::trunc(*v));
  }
  if (!retry_after) return std::nullopt;
  auto text = trim(*retry_after);
  if (auto v = parse_float(text)) {
    if (!std::isfinite(*v)) return std::nullopt;
    return clamp_i64(std::trunc(*v * 1000.0));
  }
  std::string date(text);
  time_t when = curl_getdate(date.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  using namespace std::chrono;
  auto date_ns = duration_cast<nanoseconds>(seconds(when));
  auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch());
  if (date_ns >= now_ns) return duration_cast<milliseconds>(date_ns - now_ns).count();
  return -duration_cast<milliseconds>(now_ns - date_ns).count();
}

std::uint64_t retry_delay_ms(std::optional<std::int64_t> server_ms, std::int64_t backoff_ms) {
  std::int64_t base = backoff_ms;
  if (server_ms && *server_ms >= 0 && (*server_ms < 60'000 || *server_ms < backoff_ms)) base = *server_ms;
  if (base <= 0) return 0;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> dist(0, static_cast<std::uint64_t>(base) - 1);
  return dist(rng);
}

}  // namespace drelvo::transport
