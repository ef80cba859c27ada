#include "transport/exchange_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"
#include "core/recording/redaction.hpp"
#include "core/text/utf8.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::transport {
namespace {

std::optional<std::string> capped_body(std::string text) {
  if (text.empty()) return std::nullopt;
  if (text.size() > MAX_RECORDED_BODY_BYTES) text.resize(core::floor_char_boundary(text, MAX_RECORDED_BODY_BYTES).size());
  return text;
}

// Recorder calls never fail a request.
template <class F>
void with_recorder(const std::optional<core::RecordingHandle>& handle, F&& f) {
  if (!handle || !handle->recorder) return;
  try {
    f(*handle->recorder, handle->call_id);
  } catch (...) {
  }
}

}  // namespace

core::HttpRecord build_http_record(const HttpRequestSpec& request) {
  core::HttpRecord r;
  r.method = std::string(method_log_name(request.method));
  for (char& c : r.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  r.url = core::redact_url(request.url);
  r.headers = redact_header_list(request.headers);
  if (auto* json = std::get_if<JsonBody>(&request.body)) {
    try {
      // Bodies may carry credentials too (an MCP server's authorization_token).
      r.body = capped_body(core::has_sensitive_key(json->value)
                               ? core::to_json_text(core::redact_json_value(json->value))
                               : core::to_json_text(json->value));
    } catch (const std::exception&) {
    }
  } else if (auto* bytes = std::get_if<BytesBody>(&request.body)) {
    r.body = capped_body(core::utf8_lossy(bytes->data));
  }
  return r;
}

core::ResponseRecord build_response_record(std::uint16_t status, core::HeaderList headers, std::string_view body) {
  core::ResponseRecord r;
  r.status = status;
  r.headers = std::move(headers);
  if (!body.empty()) r.body = std::string(core::floor_char_boundary(body, MAX_RECORDED_BODY_BYTES));
  return r;
}

void record_exchange(const HttpRequestSpec& request, core::HttpExchange exchange) {
  with_recorder(request.recording,
                [&](core::Recorder& rec, const std::string& id) { rec.push_exchange(id, std::move(exchange)); });
}

void record_failed_attempt(const HttpRequestSpec& request, std::uint32_t attempt, std::uint64_t latency_ms,
                           std::string error, std::optional<core::ResponseRecord> response) {
  if (!request.recording) return;
  core::HttpExchange ex;
  ex.attempt = attempt;
  ex.request = build_http_record(request);
  ex.response = std::move(response);
  ex.timing.latency_ms = latency_ms;
  ex.error = std::move(error);
  ex.finalized = true;
  record_exchange(request, std::move(ex));
}

void mark_call_transport_closed(const HttpRequestSpec& request) {
  with_recorder(request.recording, [](core::Recorder& rec, const std::string& id) { rec.mark_transport_closed(id); });
}

void StreamRecordState::collect(std::string_view chunk) {
  if (truncated) return;
  const std::size_t room = body_limit - body.size();
  if (chunk.size() <= room && room > 0) {
    body.append(chunk);
  } else {
    body.append(chunk.substr(0, room));
    truncated = true;
  }
}

void finalize_stream_exchange(StreamRecordState& state, std::optional<std::string> error) {
  core::ResponseRecord response;
  response.status = state.status;
  response.headers = state.header_pairs;
  if (!state.body.empty()) {
    std::string text = core::utf8_lossy(state.body);
    if (state.truncated) {
      // A character cut at the limit decodes to replacement characters.
      constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
      while (text.size() >= 3 && std::string_view(text).substr(text.size() - 3) == kReplacement) text.resize(text.size() - 3);
      text += core::kTruncatedMark;
    }
    response.body = std::move(text);
  }
  response.stream_chunks = state.chunk_count;
  response.ttfb_ms = state.ttfb_ms;
  std::optional<core::RecordingHandle> handle = state.handle;
  with_recorder(handle, [&](core::Recorder& rec, const std::string& id) {
    rec.finalize_exchange(id, state.attempt, response, std::move(error));
    rec.mark_transport_closed(id);
  });
}

}  // namespace drelvo::transport
