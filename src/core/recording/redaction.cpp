#include "core/text/ascii.hpp"
#include "core/recording/redaction.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace drelvo::core {

bool is_sensitive_header(std::string_view name) {
  // Every member name of every recorded body passes here: short names are
  // lowered on the stack.
  char buffer[64];
  std::string heap;
  std::string_view lower;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = ascii_lower(name[i]);
    lower = std::string_view(buffer, name.size());
  } else {
    heap = ascii_lower(name);
    lower = heap;
  }
  if (lower == "key" || lower == "cookie" || lower == "set-cookie" || lower == "x-amz-security-token") return true;
  for (std::string_view word : {"authorization", "api-key", "api_key", "apikey"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool has_sensitive_key(const Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (is_sensitive_header(it.key()) || has_sensitive_key(it.value())) return true;
  } else if (value.is_array()) {
    for (const auto& e : value)
      if (has_sensitive_key(e)) return true;
  }
  return false;
}

void redact_json_in_place(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_header(it.key())) {
        it.value() = Json(kRedacted);
      } else {
        redact_json_in_place(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& e : value) redact_json_in_place(e);
  }
}

Json redact_json_value(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = is_sensitive_header(it.key()) ? Json(kRedacted) : redact_json_value(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(redact_json_value(e));
    return out;
  }
  return value;
}

bool is_sensitive_query_name(std::string_view name) {
  if (is_sensitive_header(name)) return true;
  const std::string lower = ascii_lower(name);
  return lower == "sig" || lower.find("signature") != std::string::npos;
}

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  // The authority runs from "//" to the first '/', '?' or '#'; a password is
  // what follows the first ':' of the user information before its last '@'.
  std::size_t rest = 0;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = url.substr(start, at);
      const std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        out.append(url.substr(0, start + colon + 1)).append(kRedacted);
        rest = start + at;
      }
    }
  }
  const std::size_t query = url.find('?', rest);
  if (query == std::string_view::npos) return out.append(url.substr(rest));
  out.append(url.substr(rest, query + 1 - rest));
  const std::size_t fragment = url.find('#', query);
  const std::string_view params = url.substr(query + 1, fragment == std::string_view::npos ? fragment : fragment - query - 1);
  std::size_t pos = 0;
  while (pos <= params.size()) {
    std::size_t amp = params.find('&', pos);
    if (amp == std::string_view::npos) amp = params.size();
    const std::string_view item = params.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    if (pos != 0) out += '&';
    if (eq != std::string_view::npos && is_sensitive_query_name(item.substr(0, eq))) {
      out.append(item.substr(0, eq + 1)).append(kRedacted);
    } else {
      out.append(item);
    }
    pos = amp + 1;
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}

}  // namespace drelvo::core
