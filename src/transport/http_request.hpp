// HttpRequestSpec: one provider request as the transport sends it on every
// attempt (method, URL, headers, body), tied to its call's recorder and
// cancellation signal. Providers fill the fields directly; the transport
// only reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/recording/recorder.hpp"

namespace drelvo::transport {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch };

// "get", "post", ...: the names used in log fields and records.
std::string_view method_log_name(HttpMethod m);
// "GET", "POST", ...: what goes on the wire.
std::string_view method_wire_name(HttpMethod m);

// Sent as compact JSON text; "Content-Type: application/json" is added unless
// the headers already name a content type.
struct JsonBody {
  core::Json value;
};
// Sent byte for byte, with a "Content-Type" line after all other headers.
// Multipart forms travel this way too.
struct BytesBody {
  std::string data;
  std::string content_type;
};
struct EmptyBody {};
// JSON text written once by the caller, who may share it (a result reports
// the body as sent); sent and recorded as a JsonBody of that text would be.
struct JsonTextBody {
  std::shared_ptr<const std::string> text;
};

using RequestBody = std::variant<JsonBody, BytesBody, EmptyBody, JsonTextBody>;

// Header lines as they go out: lower-case names, one entry per line, in
// sending order.
using WireHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestSpec {
  std::string url;
  // Sent in this order; names may repeat. Checked only when the request is
  // built for an attempt.
  core::HeaderList headers;
  std::optional<core::RecordingHandle> recording;
  RequestBody body = EmptyBody{};
  std::optional<core::CancelSignal> cancel;
  // Credentials the request uses without carrying them (a signing secret):
  // never sent, only kept out of the call's recording.
  std::vector<std::string> credentials;
  // `headers` as every attempt of a JSON body sends them, made ready once
  // by `json_wire_headers` (request_building.hpp) where the same headers go
  // with many requests. Reset it when `headers` change.
  std::shared_ptr<const WireHeaders> wire_headers;
  HttpMethod method = HttpMethod::Get;
};

// An independent copy that shares the recorder and the cancellation signal.
HttpRequestSpec clone_request_spec(const HttpRequestSpec& spec);

// The host of an absolute URL (IPv6 in brackets), or "unknown".
std::string host_for_log(std::string_view url);

}  // namespace drelvo::transport
