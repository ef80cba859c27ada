// The request of a media call and the reading of its answer, shared by the
// media models of every service: one JSON POST (or a poll GET) with the
// endpoint's retry policy, the call's cancellation and no recording; the
// answer read whole and parsed as one JSON value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/file_data.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/timeout_configuration.hpp"
#include "providers/common/endpoint.hpp"
#include "transport/http_request.hpp"
#include "transport/json_request.hpp"

namespace drelvo::providers::common {

// The header map of a media request: `auth_name: auth_value`, then the
// endpoint's headers, then the call's; a later name replaces an earlier.
core::StringMap<std::string> media_headers(std::string auth_name, std::string auth_value,
                                           const std::optional<core::StringMap<std::string>>& endpoint_headers,
                                           const std::optional<core::StringMap<std::string>>& call_headers);

// The header map as a request's list. No Content-Type is added: a JSON body
// goes with "application/json" unless the map names a type of its own, so a
// caller's type is never sent next to another.
core::HeaderList media_header_list(const core::StringMap<std::string>& headers);

// A POST of `body` with `headers` as given (no Content-Type added).
transport::HttpRequestSpec media_json_request(std::string url, core::HeaderList headers, core::Json body,
                                              const std::optional<core::CancelSignal>& cancel);

// What a media request asks for. A read may be sent again after its time
// limit ran out; a generation is billed once the service has it, so an
// attempt that ran out of time after sending it whole is not.
enum class MediaWork : std::uint8_t { Read, Generation };

// How long each attempt of a media call may take when the call sets no
// total limit of its own: long enough for a slow generation or upload.
inline constexpr std::uint64_t kMediaAttemptLimitMs = transport::kGenerationAttemptLimitMs;

transport::AttemptLimit media_attempt_limit(MediaWork work);

// Sends with the endpoint's retry policy and error paths, under the call's
// `timeout` (its `total_ms` bounds the whole call) or else the media limit
// per attempt; throws the transport's CoreError.
boost::asio::awaitable<transport::BufferedResponse> send_media_request(
    const Endpoint& endpoint, transport::HttpRequestSpec request,
    const std::optional<core::TimeoutConfiguration>& timeout, MediaWork work);

// The whole answer as one JSON value; throws the reader's error as a CoreError.
core::Json parse_answer_json(std::string_view body);

// The response of an image or video result: the current time, the model
// id and the answer's headers.
core::ResponseMetadata stamped_response(std::string model_id, transport::HeaderMap headers);

// Inline bytes as base64 text: given text unchanged, bytes encoded.
std::string file_data_base64(const core::FileData& data);

// A non-negative JSON integer kept as 32 bits, the higher bits dropped, as
// the services' counts are read; nothing for any other value.
std::optional<std::uint32_t> json_count(const core::Json* value);

// The member `key` of a provider entry when it is a string.
const core::Json* string_option(const core::Json* entry, std::string_view key);

}  // namespace drelvo::providers::common
