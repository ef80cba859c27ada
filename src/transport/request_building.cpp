#include "core/text/ascii.hpp"
#include "transport/request_building.hpp"

#include <time.h>

#include <limits>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/recording/redaction.hpp"
#include "transport/header_rules.hpp"
#include "transport/http_client.hpp"
#include "transport/url_check.hpp"

namespace drelvo::transport {
namespace {

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_header_token_char(c)) return false;
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (is_forbidden_header_value_byte(c)) return false;
  return true;
}

[[noreturn, gnu::cold, gnu::noinline]] void throw_url_fault(const std::string& url, const std::string& fault) {
  throw core::CoreError::invalid_argument("invalid request URL " + shown_url(url) + ": it " + fault);
}

[[noreturn, gnu::cold, gnu::noinline]] void throw_header_fault(const std::string& name, const std::string& value) {
  if (!valid_header_name(name)) throw core::CoreError::invalid_argument("invalid header name: " + name);
  throw core::CoreError::invalid_argument("invalid header value for " + name + ": " +
                                          (core::is_sensitive_header(name) ? std::string(core::kRedacted) : value));
}

// The bodies other than JSON text written once.
[[gnu::noinline]] void set_other_body(PreparedRequest& req, const RequestBody& body, bool has_content_type) {
  if (auto* json = std::get_if<JsonBody>(&body)) {
    req.body = RequestBytes(std::make_shared<const std::string>(core::to_json_text(json->value)));
    if (!has_content_type) req.headers.emplace_back("content-type", "application/json");
  } else if (auto* bytes = std::get_if<BytesBody>(&body)) {
    req.body = RequestBytes(std::make_shared<const std::string>(bytes->data));
    req.headers.emplace_back("content-type", bytes->content_type);
  }
}

}  // namespace

PreparedRequest build_http_request(const HttpClient& client, const HttpRequestSpec& spec) {
  // curl would cut the URL at a NUL and reads spaces and controls its own
  // way; the request would go somewhere other than where it says.
  if (auto fault = url_character_fault(spec.url)) [[unlikely]]
    throw_url_fault(spec.url, *fault);
  proxy_for_url(client.settings().proxies, spec.url);
  PreparedRequest req;
  req.method = spec.method;
  req.url = spec.url;
  req.headers.reserve(spec.headers.size() + 1);
  bool has_content_type = false;
  for (const auto& [name, value] : spec.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) [[unlikely]]
      throw_header_fault(name, value);
    auto lname = core::ascii_lower(name);
    if (lname == "content-type") has_content_type = true;
    req.headers.emplace_back(std::move(lname), value);
  }
  if (auto* text = std::get_if<JsonTextBody>(&spec.body)) [[likely]] {
    req.body = RequestBytes(text->text);
    if (!has_content_type) req.headers.emplace_back("content-type", "application/json");
  } else {
    set_other_body(req, spec.body, has_content_type);
  }
  return req;
}

void check_timeouts(const std::optional<core::TimeoutConfiguration>& timeouts) {
  if (!timeouts) return;
  // The monotonic clock counts whole seconds in a time_t; deadlines beyond
  // its range cannot be waited for.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  for (const auto& value : {timeouts->total_ms, timeouts->first_chunk_ms, timeouts->chunk_ms}) {
    if (!value) continue;
    const std::uint64_t secs = *value / 1000 + 1;
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max() - now.tv_sec);
    if (secs > room) throw core::CoreError::invalid_argument("timeout value " + std::to_string(*value) + "ms is too large");
  }
}

std::uint64_t request_body_size(const HttpRequestSpec& spec) {
  if (auto* json = std::get_if<JsonBody>(&spec.body)) {
    try {
      return core::to_json_text(json->value).size();
    } catch (const std::exception&) {
      return 0;
    }
  }
  if (auto* text = std::get_if<JsonTextBody>(&spec.body)) return text->text->size();
  if (auto* bytes = std::get_if<BytesBody>(&spec.body)) return bytes->data.size();
  return 0;
}

bool has_json_body(const HttpRequestSpec& spec) {
  return std::holds_alternative<JsonBody>(spec.body) || std::holds_alternative<JsonTextBody>(spec.body);
}

std::string json_body_text(const HttpRequestSpec& spec) {
  if (auto* json = std::get_if<JsonBody>(&spec.body)) return core::to_json_text(json->value);
  if (auto* text = std::get_if<JsonTextBody>(&spec.body)) return *text->text;
  return {};
}

}  // namespace drelvo::transport
