#include "transport/retry_policy.hpp"

#include <curl/curl.h>

#include <algorithm>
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

// A duration as JSON writes one: decimal seconds and an "s" ("30s", "1.5s").
std::optional<std::uint64_t> duration_ms(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  auto v = parse_float(text.substr(0, text.size() - 1));
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  const double ms = std::ceil(*v * 1000.0);
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> retry_delay_in_details(const Json& details) {
  if (!details.is_array()) return std::nullopt;
  for (const Json& item : details) {
    if (!item.is_object()) continue;
    auto it = item.find("retryDelay");
    if (it != item.end() && it->is_string())
      if (auto ms = duration_ms(it->get_ref<const std::string&>())) return ms;
  }
  return std::nullopt;
}

}  // namespace

std::string_view error_type_name(std::string_view text) {
  text = trim(text.substr(0, text.find(':')));
  if (auto hash = text.rfind('#'); hash != std::string_view::npos) text.remove_prefix(hash + 1);
  return text;
}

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
    if (msg.is_string()) {
      e.message = msg.get<std::string>();
    } else if (!paths.alt_message_path.empty()) {
      const Json& alt = follow_path(doc, paths.alt_message_path);
      if (alt.is_string()) e.message = alt.get<std::string>();
    }
    const Json* code = &follow_path(doc, paths.code_path);
    const bool no_code = !code->is_string() || code->get_ref<const std::string&>().empty();
    if (no_code && !paths.alt_code_path.empty()) code = &follow_path(doc, paths.alt_code_path);
    if (code->is_string()) {
      const auto& text = code->get_ref<const std::string&>();
      e.provider_code = paths.code_header.empty() ? text : std::string(error_type_name(text));
    }
    if (!paths.details_path.empty()) e.retry_after_ms = retry_delay_in_details(follow_path(doc, paths.details_path));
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
    const auto number = code ? non_negative_integer(*code) : std::nullopt;
    if (number && *number >= 100 && *number <= 599) e.status_code = static_cast<std::uint16_t>(*number);
    if (code && code->is_string() && !code->get_ref<const std::string&>().empty()) e.provider_code = code->get<std::string>();
    else if (auto type = string_member("type")) e.provider_code = std::move(type);
    else if (number) e.provider_code = std::to_string(*number);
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
  thread_local std::mt19937_64 rng{std::random_device{}()};
  if (server_ms && *server_ms >= 0 && (*server_ms < kServerWaitCapMs || *server_ms < backoff_ms)) {
    // The service's wait is a floor: coming back sooner only draws another
    // refusal. A little jitter on top keeps clients told the same time apart.
    const auto floor = static_cast<std::uint64_t>(*server_ms);
    const std::uint64_t spread = std::min<std::uint64_t>(floor / 5, kServerJitterCapMs);
    if (spread == 0) return floor;
    std::uniform_int_distribution<std::uint64_t> extra(0, spread);
    return floor + extra(rng);
  }
  if (backoff_ms <= 0) return 0;
  std::uniform_int_distribution<std::uint64_t> dist(0, static_cast<std::uint64_t>(backoff_ms) - 1);
  return dist(rng);
}

}  // namespace drelvo::transport
