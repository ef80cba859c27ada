/*
 * Builds the records of HTTP attempts and passes them to the call's recorder. request_credentials
 * collects the secrets a request sends; the request's record carries that list, and a matcher made
 * from such a list redacts a long body before it is cut. A failed attempt is recorded complete in
 * one step. A streamed response instead gathers its bytes through StreamRecordState::collect until
 * finalize_stream_exchange redacts, cuts and completes the record. Recorder calls go through
 * with_recorder, so what a recorder throws does not reach the request.
 */
#include "transport/exchange_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/redaction/credential_matcher.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "core/redaction/url_secrets.hpp"
#include "core/recording/stream_redaction.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "transport/http_client.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::transport {
namespace {

// Redacted before it is cut, so that no part of a key the cut goes
// through is kept.
std::optional<std::string> capped_body(std::string text, const core::CredentialMatcher& matcher) {
  // An empty body is recorded as absent, not as an empty string. The matcher is applied only when
  // the text is over the limit; the request's record carries its credentials along for the rest.
  if (text.empty()) return std::nullopt;
  if (text.size() > MAX_RECORDED_BODY_BYTES) core::redact_then_cut(text, matcher, MAX_RECORDED_BODY_BYTES, false);
  return text;
}

// JSON text with credential members redacted; nothing when there is
// nothing to redact or it is no JSON.
std::optional<std::string> json_text_redacted(const std::string& text) {
  try {
    const core::Json value = core::parse_json_value(text);
    // Text without a sensitive key is not written out again, so callers fall back to the original
    // and the record keeps its exact spacing and number formats.
    if (core::has_sensitive_key(value)) return core::to_json_text(core::redact_json_value(value));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The same for a body sent as bytes (a signed request's).
std::optional<std::string> json_bytes_redacted(const BytesBody& body) {
  // A substring test on the lower-cased type, so that "application/json; charset=utf-8" and
  // "application/problem+JSON" both count as JSON.
  if (core::ascii_lower(body.content_type).find("json") == std::string::npos) return std::nullopt;
  return json_text_redacted(body.data);
}

// Recorder calls never fail a request.
template <class F>
void with_recorder(const std::optional<core::RecordingHandle>& handle, F&& f) {
  // Both the handle and the recorder inside it may be missing; either way `f` is not run.
  if (!handle || !handle->recorder) return;
  try {
    f(*handle->recorder, handle->call_id);
  } catch (...) {
  }
}

}  // namespace

std::string_view proxy_url_for(std::string_view url, const HttpClient& client) {
  const auto& proxies = client.settings().proxies;
  // The scheme is compared without regard to case, and every URL that is not https uses the http
  // proxy setting.
  const auto& proxy = core::ascii_istarts_with(url, "https:") ? proxies.https : proxies.http;
  return proxy ? std::string_view(proxy->url) : std::string_view();
}

// Works on the request as it will be sent. A redacted copy would no longer hold the values that
// have to be found in bodies.
std::vector<std::string> request_credentials(const HttpRequestSpec& request, std::string_view proxy_url) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers)
    if (core::is_sensitive_header(name)) core::add_header_credential(out, value);
  core::add_url_credentials(out, request.url);
  for (const std::string& credential : request.credentials) core::add_credential(out, credential);
  if (!proxy_url.empty()) core::add_url_credentials(out, proxy_url);
  return out;
}

std::vector<std::string> request_credentials(const HttpRequestSpec& request, const HttpClient& client) {
  return request_credentials(request, proxy_url_for(request.url, client));
}

core::HttpRecord build_http_record(const HttpRequestSpec& request, const HttpClient& client) {
  core::HttpRecord r;
  r.method = std::string(method_log_name(request.method));
  // Changes only ASCII a to z, whatever the locale: 'g' is 103, and 103 - 97 + 65 gives 71, 'G'.
  for (char& c : r.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  r.url = core::redact_url(request.url);
  r.headers = redact_header_list(request.headers);
  // Taken from `request`, not from the record, whose URL and headers have just been redacted.
  r.credentials = request_credentials(request, client);
  const core::CredentialMatcher matcher(r.credentials);
  if (auto* json = std::get_if<JsonBody>(&request.body)) {
    // If the value cannot be written as text, the record is kept without a body rather than lost.
    try {
      // Bodies may carry credentials too (an MCP server's authorization_token).
      r.body = capped_body(core::has_sensitive_key(json->value)
                               ? core::to_json_text(core::redact_json_value(json->value))
                               : core::to_json_text(json->value),
                           matcher);
    } catch (const std::exception&) {
    }
  } else if (auto* text = std::get_if<JsonTextBody>(&request.body)) {
    // Two passes: members with sensitive names are redacted while the structure is known, then
    // capped_body looks for the credential values themselves if the text must be cut. Text that is
    // not JSON goes straight to the second.
    r.body = capped_body(json_text_redacted(*text->text).value_or(*text->text), matcher);
  } else if (auto* bytes = std::get_if<BytesBody>(&request.body)) {
    // Raw bytes may not be valid UTF-8, so those not rewritten as JSON are decoded with
    // replacement characters before they enter the record.
    r.body = capped_body(json_bytes_redacted(*bytes).value_or(core::utf8_lossy(bytes->data)), matcher);
  }
  return r;
}

// Expects `headers` in the form they are to be recorded: they are moved in unchanged. An empty
// body leaves the record's body unset.
core::ResponseRecord build_response_record(std::uint16_t status, core::HeaderList headers, std::string body,
                                           const std::vector<std::string>& credentials) {
  core::ResponseRecord r;
  r.status = status;
  r.headers = std::move(headers);
  if (!body.empty()) {
    if (body.size() > MAX_RECORDED_BODY_BYTES)
      core::redact_then_cut(body, core::CredentialMatcher(credentials), MAX_RECORDED_BODY_BYTES, false);
    r.body = std::move(body);
  }
  return r;
}

void record_exchange(const HttpRequestSpec& request, core::HttpExchange exchange) {
  with_recorder(request.recording,
                [&](core::Recorder& rec, const std::string& id) { rec.push_exchange(id, std::move(exchange)); });
}

void record_failed_attempt(const HttpRequestSpec& request, const HttpClient& client, std::uint32_t attempt,
                           std::uint64_t latency_ms, std::string error, std::optional<core::ResponseRecord> response) {
  // with_recorder would drop the exchange anyway; returning here spares an unrecorded request the
  // work of serializing and redacting its body.
  if (!request.recording) return;
  core::HttpExchange ex;
  ex.attempt = attempt;
  ex.request = build_http_record(request, client);
  ex.response = std::move(response);
  ex.timing.latency_ms = latency_ms;
  ex.error = std::move(error);
  // No later step completes this exchange, unlike a streamed one, which finalize_stream_exchange
  // finishes by its attempt number.
  ex.finalized = true;
  record_exchange(request, std::move(ex));
}

void mark_call_transport_closed(const HttpRequestSpec& request) {
  with_recorder(request.recording, [](core::Recorder& rec, const std::string& id) { rec.mark_transport_closed(id); });
}

void StreamRecordState::collect(std::string_view chunk) {
  if (truncated) return;
  // Cannot wrap below zero, because no append takes the body past the limit plus the margin. With
  // a limit of 1,000 the most kept is 66,536 bytes: at 66,500 the room is 36, so a chunk of 50
  // leaves its first 36 bytes and sets `truncated`.
  const std::size_t room = body_limit + kRedactionMargin - body.size();
  if (chunk.size() <= room && room > 0) {
    body.append(chunk);
  } else {
    body.append(chunk.substr(0, room));
    // From here on later chunks are ignored, even small ones, so the body stays an unbroken prefix
    // of the stream.
    truncated = true;
  }
}

void finalize_stream_exchange(StreamRecordState& state, std::optional<std::string> error) {
  core::ResponseRecord response;
  response.status = state.status;
  response.headers = state.header_pairs;
  if (!state.body.empty()) {
    std::string text = core::utf8_lossy(state.body);
    // Only a truncated body is trimmed, since a complete one may really end in this character.
    // Each is three bytes in UTF-8, and one split character can decode to several, hence the loop.
    if (state.truncated) {
      // A character cut at the limit decodes to replacement characters.
      constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
      while (text.size() >= 3 && std::string_view(text).substr(text.size() - 3) == kReplacement) text.resize(text.size() - 3);
    }
    // Redacted before it is cut: a key across two deltas, or across the cut,
    // leaves nothing of itself.
    const core::CredentialMatcher matcher(state.credentials);
    // Runs on the text with its margin still attached, so it must come before the cut to
    // body_limit. Passing `truncated` on tells both steps that the stream had more than this text.
    core::redact_joined_event_text(text, matcher, state.truncated);
    if (core::redact_then_cut(text, matcher, state.body_limit, state.truncated)) text += core::kTruncatedMark;
    response.body = std::move(text);
  }
  // Counted apart from collect, which does not touch the counter when it keeps or ignores a chunk.
  response.stream_chunks = state.chunk_count;
  response.ttfb_ms = state.ttfb_ms;
  // with_recorder takes an optional handle, so the state's own is copied into one.
  std::optional<core::RecordingHandle> handle = state.handle;
  with_recorder(handle, [&](core::Recorder& rec, const std::string& id) {
    rec.finalize_exchange(id, state.attempt, response, std::move(error));
    rec.mark_transport_closed(id);
  });
}

}  // namespace drelvo::transport
