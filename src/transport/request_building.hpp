// From an HttpRequestSpec to what goes on the wire, once per attempt: header
// checks, the body bytes and the added Content-Type, plus the checks on
// timeout settings and the values shown in the "request" log event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/timeout_configuration.hpp"
#include "transport/http_request.hpp"
#include "transport/proxy_config.hpp"
#include "transport/url.hpp"

namespace drelvo::transport {

class HttpClient;

// The bytes of a request body, shared by every attempt and the transfer
// that sends them, so that none of them copies the body.
class RequestBytes {
 public:
  RequestBytes() = default;
  explicit RequestBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  explicit operator bool() const { return bytes_ != nullptr; }
  const std::string& operator*() const { return *bytes_; }
  const std::string* operator->() const { return bytes_.get(); }
  const std::shared_ptr<const std::string>& shared() const { return bytes_; }
  void reset() { bytes_.reset(); }

  friend bool operator==(const RequestBytes& a, std::string_view b) { return a.bytes_ && *a.bytes_ == b; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// A checked request, ready for the client to send.
struct PreparedRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // set with `point_at`, which forgets the last URL's parts
  // `url` parsed, when first asked for and then kept; nothing when it does
  // not parse (curl is then given the text, and fails the request with its
  // own reason). A plain request without a NO_PROXY list never needs it.
  const std::optional<UrlParts>& url_parts() const {
    if (!parsed_url_) parsed_url_.emplace(parse_url(url));
    return *parsed_url_;
  }
  // Points the request at `to`, with its parts when they are known.
  void point_at(std::string to, std::optional<std::optional<UrlParts>> parts = std::nullopt) {
    url = std::move(to);
    parsed_url_ = std::move(parts);
  }
  // The proxy the request goes through, decided once for `url`: one of the
  // client's plan, which outlives the request; null to go direct.
  const ResolvedProxy* proxy = nullptr;
  RequestBytes body;

  const WireHeaders& headers() const { return shared_headers ? *shared_headers : own_headers; }
  // For a change: the shared lines are copied first.
  WireHeaders& headers_to_change() {
    if (shared_headers) {
      own_headers = *shared_headers;
      shared_headers.reset();
    }
    return own_headers;
  }

  // The spec's ready lines, or else the lines built for this request.
  std::shared_ptr<const WireHeaders> shared_headers;
  WireHeaders own_headers;

 private:
  mutable std::optional<std::optional<UrlParts>> parsed_url_;
};

// Throws CoreError InvalidArgument for a URL holding a control character or
// a space, a URL whose scheme the client's proxy plan refuses, a header name
// that is no token or a value with control characters (a sensitive value is
// not shown).
PreparedRequest build_http_request(const HttpClient& client, const HttpRequestSpec& spec);

// Decides which proxy, if any, the request goes through to its URL (parsed
// already), under the client's `plan`. Throws CoreError InvalidArgument when
// the plan refuses the URL's scheme.
void choose_proxy(PreparedRequest& request, const ProxyPlan& plan);

// The lines that a request with these headers and a JSON body sends, as
// `build_http_request` makes them; null when one of them fails its checks
// (each attempt then fails as it would without them).
std::shared_ptr<const WireHeaders> json_wire_headers(const core::HeaderList& headers);

// Throws CoreError InvalidArgument for a limit whose deadline the monotonic
// clock cannot represent.
void check_timeouts(const std::optional<core::TimeoutConfiguration>& timeouts);

std::uint64_t request_body_size(const HttpRequestSpec& spec);

// Whether the body is JSON, as a value or as text written once.
bool has_json_body(const HttpRequestSpec& spec);
// The JSON body's text as it is sent; empty for any other body.
std::string json_body_text(const HttpRequestSpec& spec);

}  // namespace drelvo::transport
