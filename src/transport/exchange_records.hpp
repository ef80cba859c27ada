// How the transport reports HTTP attempts to a call's recorder: request and
// response records with redacted headers and bodies cut at 1 MiB, failed
// attempts, and the record of a streamed exchange that is completed at the
// stream's end, error or drop. Requests without a RecordingHandle are never
// recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/recorder.hpp"
#include "transport/http_request.hpp"

namespace drelvo::transport {

inline constexpr std::size_t MAX_RECORDED_BODY_BYTES = core::kMaxRecordedBodyBytes;

class HttpClient;

// The credentials a request sends, to be kept out of its call's recording
// wherever they turn up: the values of its headers with sensitive names, its
// URL's password and sensitive query values, the credentials it uses unseen
// (`HttpRequestSpec::credentials`) and the password of the proxy `client`
// sends it through.
std::vector<std::string> request_credentials(const HttpRequestSpec& request, const HttpClient& client);
// The same with the URL of that proxy given (empty: none).
std::vector<std::string> request_credentials(const HttpRequestSpec& request, std::string_view proxy_url);
// The URL of the proxy `client` sends a request to `url` through; empty for none.
std::string_view proxy_url_for(std::string_view url, const HttpClient& client);

// The request as recorded, its credentials attached for the recording.
core::HttpRecord build_http_record(const HttpRequestSpec& request, const HttpClient& client);
// The body is cut at the recorded limit after `credentials` are redacted.
core::ResponseRecord build_response_record(std::uint16_t status, core::HeaderList headers, std::string body,
                                           const std::vector<std::string>& credentials);

void record_exchange(const HttpRequestSpec& request, core::HttpExchange exchange);
void record_failed_attempt(const HttpRequestSpec& request, const HttpClient& client, std::uint32_t attempt,
                           std::uint64_t latency_ms,
                           std::string error, std::optional<core::ResponseRecord> response);
void mark_call_transport_closed(const HttpRequestSpec& request);

// The record of one streamed response, kept by the stream that reads it.
struct StreamRecordState {
  core::RecordingHandle handle;
  std::uint32_t attempt = 0;
  std::uint16_t status = 0;
  core::HeaderList header_pairs;
  // What the request sent, to be redacted from the body before it is cut.
  std::vector<std::string> credentials;
  std::string body;
  std::size_t body_limit = MAX_RECORDED_BODY_BYTES;
  // Kept past the limit, so that a key the limit cuts through is still
  // found whole, and a key streamed in pieces past it too.
  static constexpr std::size_t kRedactionMargin = 64 * 1024;
  bool truncated = false;  // more came than the limit and the margin
  std::uint64_t chunk_count = 0;
  std::optional<std::uint64_t> ttfb_ms;

  // Keeps the chunk's bytes up to the limit and the margin.
  void collect(std::string_view chunk);
};

void finalize_stream_exchange(StreamRecordState& state, std::optional<std::string> error);

}  // namespace drelvo::transport
