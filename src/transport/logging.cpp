#include "transport/logging.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/recording/redaction.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::transport {

LogTarget& http_log() {
  static LogTarget* t = new LogTarget("drelvo_provider_utils::http");
  return *t;
}

LogTarget& ws_log() {
  static LogTarget* t = new LogTarget("drelvo_provider_utils::ws");
  return *t;
}

namespace {
// Built at load, before any thread can fork (see core logging).
[[maybe_unused]] LogTarget& g_http_log_built_at_load = http_log();
[[maybe_unused]] LogTarget& g_ws_log_built_at_load = ws_log();
}  // namespace

bool log_bodies_enabled() {
  const char* v = std::getenv("DRELVO_LOG_BODY");
  return v && v[0] == '1' && v[1] == '\0';
}

namespace {

// Member names that carry credentials: a sensitive header name (keys,
// authorisation, cookies), a name ending in "token" (bearer, access and
// session tokens; never the counts named "..._tokens"), or one that names a
// secret, a password, a private key or credentials.
bool is_secret_member(std::string_view name) {
  if (core::is_sensitive_header(name)) return true;
  const std::string lower = core::ascii_lower(name);
  if (lower.ends_with("token")) return true;
  for (std::string_view word : {"secret", "password", "passwd", "private_key", "privatekey", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

core::Json redact_json_keys(const core::Json& value) {
  if (value.is_object()) {
    core::Json out = core::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = is_secret_member(it.key()) ? core::Json("***") : redact_json_keys(it.value());
    return out;
  }
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const auto& e : value) out.push_back(redact_json_keys(e));
    return out;
  }
  return value;
}

std::string log_body_preview(std::string_view body) {
  constexpr std::size_t kLimit = 4096;
  std::string text;
  try {
    text = core::to_json_text(redact_json_keys(core::parse_json_value(body)));
  } catch (const std::exception&) {
    text = std::string(body);
  }
  return std::string(core::floor_char_boundary(text, kLimit));
}

}  // namespace drelvo::transport
