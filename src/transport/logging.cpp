#include "transport/logging.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/redaction/credential_matcher.hpp"
#include "core/redaction/sensitive_names.hpp"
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

core::Json redact_json_keys(const core::Json& value) { return core::redact_json_value(value, "***"); }

std::string log_body_preview(std::string_view body, const std::vector<std::string>& credentials) {
  constexpr std::size_t kLimit = 4096;
  const core::CredentialMatcher matcher(credentials, "***");
  std::string text;
  try {
    core::Json value = redact_json_keys(core::parse_json_value(body));
    matcher.redact(value);
    text = core::to_json_text(value);
  } catch (const std::exception&) {
    text = std::string(body);
    matcher.redact(text);
  }
  return std::string(core::floor_char_boundary(text, kLimit));
}

}  // namespace drelvo::transport
