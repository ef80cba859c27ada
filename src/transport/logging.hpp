// The HTTP layer's log targets and body previews, on top of the shared
// logging facility; also the redaction of credentials in previews.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/logging.hpp"
#include "core/json/json_fwd.hpp"

namespace drelvo::transport {

using core::LogDirective;
using core::LogField;
using core::LogLevel;
using core::LogSpan;
using core::LogTarget;
using core::LogValue;
using core::ensure_logging_from_env;
using core::format_log_line;
using core::init_logging_with_level;
using core::level_for_target;
using core::log_event;
using core::logging_installed;
using core::parse_log_filter;

// "drelvo_provider_utils::http" and "drelvo_provider_utils::ws".
LogTarget& http_log();
LogTarget& ws_log();

// DRELVO_LOG_BODY is exactly "1"; read at every call.
bool log_bodies_enabled();
// The body, as redacted compact JSON when it parses, cut to 4096 bytes:
// credentials by name (`redact_json_keys`) and by value (`credentials`, the
// ones the request sent, wherever they show).
std::string log_body_preview(std::string_view body, const std::vector<std::string>& credentials = {});
// The strings under names that carry credentials (the rule recordings use,
// `core::is_sensitive_header`) hold "***"; token counts such as "max_tokens"
// are kept.
core::Json redact_json_keys(const core::Json& value);

}  // namespace drelvo::transport
