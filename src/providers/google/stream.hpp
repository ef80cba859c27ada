// The streamed half of the Gemini dialect: the reader that turns the
// chunks of a streamGenerateContent answer into stream parts on the shared
// part builder. One reader serves the Gemini API and Vertex AI; the host
// decides the provider metadata's key and whether the answer's date is the
// response time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"
#include "providers/google/convert_response.hpp"

namespace drelvo::providers::google {

// Image-output models send a whole generated image (and thought signatures
// of about a megabyte) as base64 inside one event, so these streams allow
// far larger events than the decoder's default.
inline constexpr std::size_t kGeminiMaxEventSize = std::size_t{32} << 20;

// An "error" member of a stream event ({"code", "message", "status"}) as
// the call's error: the HTTP status from "code", the service's code from
// "status", as an error response reads.
core::CoreError google_stream_error(const core::Json& error);

// The reader of an opened stream for `host`: `first` is its first item,
// `events` what follows; `timestamp` is the response's date when the host
// reports it so.
std::unique_ptr<core::PartStream> gemini_stream_reader(GeminiHost host, std::optional<std::string> timestamp,
                                                       std::vector<core::Warning> warnings, transport::SseItem first,
                                                       transport::SseDecoder events);

// Sends a streamed request (the call's event limit is set here); `request_body`
// is what the result reports of it. Completes once the first event is known.
// Throws the opening's CoreError.
boost::asio::awaitable<core::StreamResult> open_gemini_stream(common::ServiceCall call, core::Json request_body,
                                                              std::vector<core::Warning> warnings, GeminiHost host);

}  // namespace drelvo::providers::google
