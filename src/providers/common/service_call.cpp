#include "providers/common/service_call.hpp"

#include <algorithm>
#include <iterator>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/header_map.hpp"
#include "core/recording/redaction.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "providers/aws/sigv4.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/merge_json.hpp"
#include "transport/http_client.hpp"
#include "transport/stream_request.hpp"

namespace drelvo::providers::common {

using core::Json;

core::StringMap<std::string> request_headers(const Auth& auth, const core::StringMap<std::string>& service,
                                             const std::optional<core::StringMap<std::string>>& endpoint_headers,
                                             const core::CallOptions* options) {
  auto headers = auth_headers(auth);
  core::put_headers(headers, service);
  if (endpoint_headers) core::put_headers(headers, *endpoint_headers);
  if (options && options->headers) core::put_headers(headers, *options->headers);
  return headers;
}

core::HeaderList json_request_headers(const core::StringMap<std::string>& headers) {
  core::HeaderList list;
  list.reserve(headers.size() + 1);
  // The body's own type is the one content type sent, whatever the caller's headers say.
  for (const auto& header : headers)
    if (core::ascii_lower(header.first) != "content-type") list.push_back(header);
  list.emplace_back("Content-Type", "application/json");
  return list;
}

std::optional<Json> effective_body_overrides(const std::optional<Json>& provider, const std::optional<Json>& call) {
  if (!provider) return call;
  if (!call) return provider;
  return compose_merge_patches(*provider, *call);
}

transport::RetryPolicy call_retry_policy(transport::RetryPolicy policy, const core::CallOptions& options) {
  if (options.max_retries) policy.max_retries = *options.max_retries;
  return policy;
}

ServiceCall json_service_call(const Endpoint& endpoint, const core::CallOptions& options, std::string url,
                              const core::StringMap<std::string>& headers, const Json& body) {
  return json_text_service_call(endpoint, options, std::move(url), json_request_headers(headers),
                                core::to_json_text(body));
}

ServiceCall json_text_service_call(const Endpoint& endpoint, const core::CallOptions& options, std::string url,
                                   core::HeaderList headers, std::string body) {
  ServiceCall call;
  call.request.method = transport::HttpMethod::Post;
  call.request.url = std::move(url);
  call.request.headers = std::move(headers);
  // Written once: every attempt sends these bytes, and the result may show them.
  call.request.body = transport::JsonTextBody{std::make_shared<const std::string>(std::move(body))};
  call.request.recording = options.recording;
  call.request.cancel = options.cancel_signal;
  call.retry = call_retry_policy(endpoint.retry, options);
  call.error_paths = endpoint.error_paths;
  call.timeout = options.timeout;
  call.attempt = kTextGenerationAttempt;
  return call;
}

std::shared_ptr<const std::string> sent_json_text(const ServiceCall& call) {
  const auto* body = std::get_if<transport::JsonTextBody>(&call.request.body);
  return body ? body->text : nullptr;
}

ServiceCall endpoint_request(const Endpoint& endpoint, transport::HttpMethod method, std::string url,
                             const core::StringMap<std::string>& headers) {
  ServiceCall call;
  call.request.method = method;
  call.request.url = std::move(url);
  call.request.headers = json_request_headers(headers);
  call.retry = endpoint.retry;
  call.error_paths = endpoint.error_paths;
  return call;
}

void sign_service_call(ServiceCall& call, const SigV4& auth, std::chrono::system_clock::time_point now) {
  auto& request = call.request;
  if (auto* json = std::get_if<transport::JsonBody>(&request.body)) {
    std::string text;
    try {
      text = core::to_json_text(json->value);
    } catch (const std::exception& e) {
      throw core::CoreError::json_parse(e.what());
    }
    request.body = transport::BytesBody{std::move(text), "application/json"};
  } else if (auto* json_text = std::get_if<transport::JsonTextBody>(&request.body)) {
    request.body = transport::BytesBody{*json_text->text, "application/json"};
  }
  std::string_view payload;
  if (const auto* body = std::get_if<transport::BytesBody>(&request.body)) payload = body->data;

  // The body's content type goes out with the body, unsigned, unless the
  // caller sent a content type of its own: the transport adds the body's
  // after it, and the service reads both values as one signed header.
  aws::HeaderList to_sign;
  to_sign.reserve(request.headers.size() + 1);
  bool own_content_type = false;
  for (auto& header : request.headers) {
    if (header.first == "Content-Type") continue;
    own_content_type = own_content_type || core::ascii_lower(header.first) == "content-type";
    to_sign.push_back(std::move(header));
  }
  const auto* bytes = std::get_if<transport::BytesBody>(&request.body);
  if (own_content_type && bytes) to_sign.emplace_back("content-type", bytes->content_type);
  request.wire_headers.reset();
  request.headers = aws::sigv4_sign_request(auth.credentials, auth.service, transport::method_wire_name(request.method),
                                            request.url, payload, to_sign, now);
  // The secret never travels, yet a recording must not show it anywhere.
  request.credentials.push_back(auth.credentials.secret_access_key);
  if (own_content_type && bytes) {
    // The transport sends the body's own; the signer keeps it last of its name.
    const auto last = std::find_if(request.headers.rbegin(), request.headers.rend(),
                                   [](const auto& header) { return header.first == "content-type"; });
    request.headers.erase(std::next(last).base());
  }
}

namespace {

void sign_if_needed(ServiceCall& call) {
  if (call.signing) sign_service_call(call, *call.signing, std::chrono::system_clock::now());
}

bool html_content_type(const transport::HeaderMap& headers) {
  const std::string_view* type = headers.find("content-type");
  if (!type) return false;
  const std::string lower = core::ascii_lower(*type);
  return lower.find("text/html") != std::string::npos || lower.find("application/xhtml") != std::string::npos;
}

// No JSON text starts with "<": a page, whatever its content type says.
bool starts_with_markup(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '<';
}

constexpr std::size_t kHtmlQuoteBytes = 200;
constexpr std::size_t kHtmlBodyKept = 64 * 1024;

}  // namespace

core::CoreError html_page_error(std::uint16_t status, const transport::HeaderMap& headers, std::string_view body) {
  const std::string text = core::utf8_lossy(body);
  std::string quote(core::floor_char_boundary(text, kHtmlQuoteBytes));
  if (quote.size() < text.size()) quote += "\xE2\x80\xA6";
  for (char& c : quote)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  core::ApiCallError e;
  e.status_code = status;
  const std::string_view* type = headers.find("content-type");
  // The display adds the status.
  e.message = "the service answered with an HTML page, not its answer" +
              (type ? " (content type " + std::string(*type) + ")" : std::string()) +
              ", as a captive portal or a proxy's login page does: " + quote;
  if (!text.empty()) e.response_body = std::string(core::floor_char_boundary(text, kHtmlBodyKept));
  e.request_id = transport::request_id_of(headers);
  return core::CoreError::api_call(std::move(e));
}

namespace {

void refuse_html_page(const transport::BufferedResponse& response) {
  if (html_content_type(response.headers) || starts_with_markup(response.body))
    throw html_page_error(response.status, response.headers, response.body);
}

}  // namespace

// Hands the transport's awaitable on, with the page check run inside it:
// no coroutine frame of its own.
boost::asio::awaitable<transport::BufferedResponse> send_json(ServiceCall&& call) {
  sign_if_needed(call);
  return transport::send_with_limits(call.timeout, call.attempt, std::move(call.request), call.retry, call.error_paths,
                                     &refuse_html_page);
}

boost::asio::awaitable<OpenedByteStream> open_byte_stream(ServiceCall call) {
  sign_if_needed(call);
  auto response = co_await transport::open_stream_with_total_timeout(call.timeout, std::move(call.request), call.retry,
                                                                     call.error_paths);
  if (html_content_type(response.headers)) {
    const std::string body = co_await read_whole_body(response.stream);
    throw html_page_error(response.status, response.headers, body);
  }
  co_return OpenedByteStream{std::move(response.headers), std::move(response.stream), response.status};
}

namespace {

// An error object without a message, in words: its type and code, else its text.
std::string answer_error_words(const Json& error) {
  constexpr std::size_t kShown = 300;
  std::string said;
  if (const Json* type = json_member(error, "type"); type && type->is_string()) said = type->get<std::string>();
  if (const Json* code = json_member(error, "code"); code && (code->is_string() || code->is_number())) {
    const std::string text = code->is_string() ? code->get<std::string>() : core::to_json_text(*code);
    said += said.empty() ? "code " + text : " (code " + text + ")";
  }
  if (said.empty()) said = core::to_json_text(error);
  if (said.size() > kShown) said = std::string(core::floor_char_boundary(said, kShown)) + "\xE2\x80\xA6";
  return "the service answered with an error in place of a result: " + said;
}

}  // namespace

const Json* error_object_of(const Json& value) {
  // "error": null is no error.
  if (const Json* error = json_member(value, "error"); error && !error->is_null()) return error;
  if (const Json* object = json_member(value, "object"); object && *object == "error") return &value;
  return nullptr;
}

void throw_stream_error_member(const Json& value, std::string_view, std::uint16_t) {
  if (const Json* error = error_object_of(value)) throw transport::stream_error_from_json(*error);
}

std::vector<std::string> call_credentials(const ServiceCall& call) {
  std::vector<std::string> out;
  for (const auto& [name, value] : call.request.headers)
    if (core::is_sensitive_header(name)) core::add_header_credential(out, value);
  core::add_url_credentials(out, call.request.url);
  for (const std::string& credential : call.request.credentials) core::add_credential(out, credential);
  if (call.signing) {
    core::add_credential(out, call.signing->credentials.secret_access_key);
    if (call.signing->credentials.session_token) core::add_credential(out, *call.signing->credentials.session_token);
  }
  return out;
}

std::string without_credentials(std::string_view text, const std::vector<std::string>& credentials) {
  std::string out(text);
  core::CredentialMatcher(credentials).redact(out);
  return out;
}

core::CoreError without_credentials(core::CoreError error, const std::vector<std::string>& credentials) {
  const core::ApiCallError* api = error.api();
  const core::CredentialMatcher matcher(credentials);
  if (!api || matcher.empty()) return error;
  core::ApiCallError e = *api;
  matcher.redact(e.message);
  if (e.provider_code) matcher.redact(*e.provider_code);
  if (e.response_body) matcher.redact(*e.response_body);
  return core::CoreError::api_call(std::move(e));
}

std::optional<core::CoreError> error_in_answer(std::string_view body, const CallCredentials& credentials) {
  Json value;
  try {
    value = core::parse_service_value(body);
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
  if (!error_object_of(value)) return std::nullopt;
  // Read again with the credentials redacted, as an error answer's body is:
  // the words below may cut a text short, and must not cut through a key.
  std::string text(body);
  if (credentials && core::CredentialMatcher(credentials()).redact(text)) {
    try {
      value = core::parse_service_value(text);
    } catch (const core::JsonReadError&) {
      return std::nullopt;  // a key across the text's structure: the answer is no error worth quoting
    }
  }
  const Json* error = error_object_of(value);
  if (!error || !error->is_object()) return std::nullopt;
  core::ApiCallError e = *transport::stream_error_from_json(*error).api();
  // Not a stream's answer: without a message, say what the service did say.
  const Json* message = json_member(*error, "message");
  if (!message || !message->is_string()) e.message = answer_error_words(*error);
  e.response_body = std::move(text);
  return core::CoreError::api_call(std::move(e));
}

boost::asio::awaitable<std::string> read_whole_body(transport::ResponseByteStream& body) {
  std::string text;
  for (;;) {
    auto item = co_await body.next();
    if (auto* chunk = std::get_if<std::string>(&item)) {
      // Same bound as a collected body: a runaway answer fails instead of filling memory.
      if (chunk->size() > transport::kMaxCollectedBody - text.size())
        throw core::CoreError::invalid_response_data("response body exceeds the limit of " +
                                                     std::to_string(transport::kMaxCollectedBody >> 20) + " MiB");
      text += *chunk;
    } else if (auto* error = std::get_if<core::CoreError>(&item)) throw std::move(*error);
    else break;
  }
  co_return text;
}

boost::asio::awaitable<OpenedEventStream> open_event_stream(ServiceCall call, StreamChecks checks) {
  const auto max_event_size = call.max_event_size;
  const std::vector<std::string> credentials = call_credentials(call);
  auto response = co_await open_byte_stream(std::move(call));
  if (checks.json_answer) {
    const std::string_view* type = response.headers.find("content-type");
    if (type && type->find("application/json") != std::string::npos) {
      const std::string body = co_await read_whole_body(response.body);
      throw without_credentials(checks.json_answer(body, response.status), credentials);
    }
  }
  transport::SseDecoder events(std::move(response.body), max_event_size);
  transport::SseItem first = co_await events.next();
  if (const auto* event = std::get_if<transport::SseEvent>(&first)) {
    Json value;
    bool parsed = true;
    try {
      value = core::parse_service_value(event->data);
    } catch (const core::JsonReadError&) {
      parsed = false;  // not JSON: the stream reader reports it as its first part
    }
    if (parsed) {
      try {
        checks.first_event(value, event->data, response.status);
      } catch (core::CoreError& e) {
        throw without_credentials(std::move(e), credentials);
      }
    }
  }
  co_return OpenedEventStream{std::move(response.headers), std::move(first), std::move(events)};
}

}  // namespace drelvo::providers::common
