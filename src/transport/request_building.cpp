#include "core/text/ascii.hpp"
#include "transport/request_building.hpp"

#include <time.h>

#include <limits>

#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/redaction/sensitive_names.hpp"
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

[[noreturn]] void throw_url_fault(const std::string& url, const std::string& fault) {
  throw core::CoreError::invalid_argument("invalid request URL " + shown_url(url) + ": it " + fault);
}

[[noreturn]] void throw_header_fault(const std::string& name, const std::string& value) {
  if (!valid_header_name(name)) throw core::CoreError::invalid_argument("invalid header name: " + name);
  throw core::CoreError::invalid_argument("invalid header value for " + name + ": " +
                                          (core::is_sensitive_header(name) ? std::string(core::kRedacted) : value));
}

// Checks each header and adds its line to `out`; gives whether one of them
// names a content type.
bool add_wire_lines(WireHeaders& out, const core::HeaderList& headers) {
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name) || !valid_header_value(value))
      throw_header_fault(name, value);
    auto lname = core::ascii_lower(name);
    if (lname == "content-type") has_content_type = true;
    out.emplace_back(std::move(lname), value);
  }
  return has_content_type;
}

bool is_json_body(const RequestBody& body) {
  return std::holds_alternative<JsonTextBody>(body) || std::holds_alternative<JsonBody>(body);
}

}  // namespace

PreparedRequest build_http_request(const HttpClient& client, const HttpRequestSpec& spec) {
  // curl would cut the URL at a NUL and reads spaces and controls its own
  // way; the request would go somewhere other than where it says.
  if (auto fault = url_character_fault(spec.url))
    throw_url_fault(spec.url, *fault);
  PreparedRequest req;
  req.method = spec.method;
  req.point_at(spec.url);
  choose_proxy(req, client.settings().proxies);
  if (spec.wire_headers && is_json_body(spec.body)) {
    req.shared_headers = spec.wire_headers;
  } else {
    req.own_headers.reserve(spec.headers.size() + 1);
    const bool has_content_type = add_wire_lines(req.own_headers, spec.headers);
    if (is_json_body(spec.body)) {
      if (!has_content_type) req.own_headers.emplace_back("content-type", "application/json");
    } else if (auto* bytes = std::get_if<BytesBody>(&spec.body)) {
      req.own_headers.emplace_back("content-type", bytes->content_type);
    }
  }
  if (auto* text = std::get_if<JsonTextBody>(&spec.body)) {
    req.body = RequestBytes(text->text);
  } else if (auto* json = std::get_if<JsonBody>(&spec.body)) {
    req.body = RequestBytes(std::make_shared<const std::string>(core::to_json_text(json->value)));
  } else if (auto* bytes = std::get_if<BytesBody>(&spec.body)) {
    req.body = RequestBytes(std::make_shared<const std::string>(bytes->data));
  }
  return req;
}

void choose_proxy(PreparedRequest& request, const ProxyPlan& plan) {
  // The host matters only where a NO_PROXY list may exclude it.
  const UrlParts* parts = nullptr;
  if (!plan.no_proxy.empty())
    if (const auto& parsed = request.url_parts()) parts = &*parsed;
  request.proxy = proxy_for_url(plan, request.url, parts);
}

std::shared_ptr<const WireHeaders> json_wire_headers(const core::HeaderList& headers) {
  auto lines = std::make_shared<WireHeaders>();
  lines->reserve(headers.size() + 1);
  try {
    if (!add_wire_lines(*lines, headers)) lines->emplace_back("content-type", "application/json");
  } catch (const core::CoreError&) {
    return nullptr;
  }
  return lines;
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
