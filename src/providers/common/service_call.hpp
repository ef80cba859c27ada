// The service call: one request of a model to its endpoint, built once for
// every service. It merges the headers (auth, the service's own, the
// endpoint's, the call's), ties the request to the call's recording and
// cancellation, takes the endpoint's retry policy with the call's retry
// count and the call's time limits, and sends it: a JSON answer read whole,
// or an event stream whose first event is checked for an error. What the
// body holds and how answers and events read is the service's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/call_options.hpp"
#include "core/model/timeout_configuration.hpp"
#include "providers/common/auth.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/http_request.hpp"
#include "transport/json_request.hpp"
#include "transport/response_headers.hpp"
#include "transport/retry_policy.hpp"
#include "transport/sse_decoder.hpp"

namespace drelvo::providers::common {

// A request ready to send, with how it is sent.
struct ServiceCall {
  transport::HttpRequestSpec request;
  transport::RetryPolicy retry;
  transport::ErrorBodyPaths error_paths;
  std::optional<core::TimeoutConfiguration> timeout;
  // Each attempt's limit of an answer read whole when `timeout` sets no total.
  transport::AttemptLimit attempt;
  // Set for SigV4: the request is signed when it is sent.
  std::optional<SigV4> signing;
  // The largest server-sent event a stream may carry.
  std::size_t max_event_size = transport::SseDecoder::kMaxFrameSize;
};

// The auth header, `service` (the service's own headers), the endpoint's
// headers, then the call's (when given); a later name replaces an earlier.
core::StringMap<std::string> request_headers(const Auth& auth, const core::StringMap<std::string>& service,
                                             const std::optional<core::StringMap<std::string>>& endpoint_headers,
                                             const core::CallOptions* options);

// The map's entries, then "Content-Type: application/json".
core::HeaderList json_request_headers(const core::StringMap<std::string>& headers);

// The provider's overrides and then the call's, as one patch: a null of the
// call removes the member from the body too.
std::optional<core::Json> effective_body_overrides(const std::optional<core::Json>& provider,
                                                   const std::optional<core::Json>& call);
// The provider's policy with the call's retry count, when it has one.
transport::RetryPolicy call_retry_policy(transport::RetryPolicy policy, const core::CallOptions& options);

// A generation may take minutes: without a total limit of the call's own,
// each attempt has the generation limit, and one that runs out after its
// request went out whole is not sent again (the service bills it).
inline constexpr transport::AttemptLimit kTextGenerationAttempt{transport::kGenerationAttemptLimitMs, false};

// A POST of `body` within a text-generation call; the body is written to
// text here, once.
ServiceCall json_service_call(const Endpoint& endpoint, const core::CallOptions& options, std::string url,
                              const core::StringMap<std::string>& headers, const core::Json& body);

// The same with the header lines ready, as `json_request_headers` gives
// them, and the body written to JSON text already.
ServiceCall json_text_service_call(const Endpoint& endpoint, const core::CallOptions& options, std::string url,
                                   core::HeaderList headers, std::string body);

// The body text a `json_service_call` sends, shared; null for any other body.
std::shared_ptr<const std::string> sent_json_text(const ServiceCall& call);

// A request outside any call (such as listing models): no body, recording,
// cancellation or time limit (the client's own per attempt), and the
// endpoint's retry policy unchanged.
ServiceCall endpoint_request(const Endpoint& endpoint, transport::HttpMethod method, std::string url,
                             const core::StringMap<std::string>& headers);

// Signs the request as sent at `now`. A JSON body is written once and those
// bytes are both signed and sent; "Content-Type" is sent but not signed. The
// send functions below call it with the clock when `call.signing` is set;
// every retry of the request re-sends the same signature.
void sign_service_call(ServiceCall& call, const SigV4& auth, std::chrono::system_clock::time_point now);

// The error of a 2xx answer that is an HTML page (a captive portal, a
// proxy's login page) where JSON or events were asked for: its status, type
// and the start of the page.
core::CoreError html_page_error(std::uint16_t status, const transport::HeaderMap& headers, std::string_view body);

// Sends and reads the whole 2xx answer; an HTML page is an ApiCall error.
// Throws the transport's CoreError.
boost::asio::awaitable<transport::BufferedResponse> send_json(ServiceCall&& call);

struct OpenedByteStream {
  transport::HeaderMap headers;
  transport::ResponseByteStream body;
  std::uint16_t status = 0;  // 200 to 299
};

// Opens the answer and gives its body as the bytes arrive, for services
// whose streams are not server-sent events. Throws the opening's CoreError.
boost::asio::awaitable<OpenedByteStream> open_byte_stream(ServiceCall call);

struct OpenedEventStream {
  transport::HeaderMap headers;
  transport::SseItem first;
  transport::SseDecoder events;  // what follows `first`
};

// The error object an event or answer holds in place of its result: the
// "error" member when it is not null, or the value itself when its "object"
// is "error" (vLLM, Mistral).
const core::Json* error_object_of(const core::Json& value);

// The first event's data value, when it holds an error object: throws it
// read by `transport::stream_error_from_json`.
void throw_stream_error_member(const core::Json& value, std::string_view data, std::uint16_t status);

// The credentials a call's request carries: the values of its credential
// headers, those of its URL and the secrets it is signed with. What an
// answer of the service makes the module show never repeats them.
std::vector<std::string> call_credentials(const ServiceCall& call);

// `text` with every place that holds one of `credentials` redacted.
std::string without_credentials(std::string_view text, const std::vector<std::string>& credentials);
// An ApiCall error with `credentials` redacted from its message, code and
// body; any other error as it is.
core::CoreError without_credentials(core::CoreError error, const std::vector<std::string>& credentials);

// The credentials of a call, worked out only when an answer needs them
// (`transport::BufferedResponse::credentials`); empty: none.
using CallCredentials = std::function<std::vector<std::string>()>;

// A 2xx answer that holds an error object instead of the result (a failure
// after the status was sent, as OpenRouter reports one): that error, read as
// a stream's is, with the whole answer as its body, `credentials` redacted
// from the answer before it is read, as from an error answer's. Nothing for
// any other answer, one that is no JSON included.
std::optional<core::CoreError> error_in_answer(std::string_view body, const CallCredentials& credentials);

// What a service checks of a streamed answer before its events are read.
// The error either gives shows none of the call's credentials.
struct StreamChecks {
  // For an answer whose content type holds "application/json" (the service
  // answered with JSON where events were asked for): given the whole body
  // and the status, the call's error. Unset: every answer is read as events.
  core::CoreError (*json_answer)(const std::string& body, std::uint16_t status) = nullptr;
  // Given the first event's data, parsed, throws the service's error when
  // the event carries one.
  void (*first_event)(const core::Json& value, std::string_view data, std::uint16_t status) = throw_stream_error_member;
};

// Opens the answer as server-sent events and waits for the first one.
// Throws the opening's CoreError, or what `checks` throws.
boost::asio::awaitable<OpenedEventStream> open_event_stream(ServiceCall call, StreamChecks checks = {});

// The whole body; a chunk that fails to arrive is the call's error, so no
// body is read with bytes missing.
boost::asio::awaitable<std::string> read_whole_body(transport::ResponseByteStream& body);

}  // namespace drelvo::providers::common
