// The streamed half of the xAI chat dialect, and the answer conversions the
// blocking call shares with it: finish reasons, usage, and the numbering of
// cited sources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"
#include "providers/xai/wire.hpp"

namespace drelvo::providers::xai {

core::FinishReason map_xai_finish_reason(std::string_view raw);

// Sums that pass the u32 range hold at its maximum; the raw usage is the
// record written back.
core::Usage convert_xai_usage(const XaiUsageResponse& usage);
// What an answer without usage reports: every count unknown, no raw usage.
core::Usage xai_empty_usage();

// A cited address as a source, numbered by the process-wide source counter
// ("xai-source-0", "xai-source-1", ...), shared by every call and stream.
core::OutputContent::Source xai_citation_source(std::string url);

// The error an xAI answer states in its top-level "error" string (with the
// "code" string as provider code), when it does: not retryable, `status` the
// answer's own.
std::optional<core::CoreError> xai_error_in_answer(const core::Json& value, std::string body, std::uint16_t status);
core::CoreError xai_answer_error(std::string message, std::optional<std::string> code, std::string body,
                                 std::uint16_t status);

// The error of a streamed event's "error" member: xAI's own string (with the
// event's "code" string as provider code) or an error object of the OpenAI
// shape; `data` is the event as received.
core::CoreError xai_stream_error(const core::Json& error, std::string data);

// A refused request whose body is in xAI's own error shape ({"code": ...,
// "error": "..."}) with that message and code; any other error unchanged.
core::CoreError xai_refusal(core::CoreError error);

// The text of the request's last message when that is an assistant's
// string content: an answer text equal to it is the service echoing the
// prefix it was asked to continue, and is dropped.
std::optional<std::string> xai_echo_text(const core::Json& request_body);

// The reader of an opened chat stream: `first` is its first item, `events`
// what follows; `echo` is the text of `xai_echo_text`.
std::unique_ptr<core::PartStream> xai_stream_reader(std::vector<core::Warning> warnings, std::optional<std::string> echo,
                                                    transport::SseItem first, transport::SseDecoder events);

// Sends a streamed chat request; `request_body` and `warnings` are what the
// result reports of it. Completes once the first event is known. Throws the
// opening's CoreError, the error of a JSON answer, or the error that the
// first event states.
boost::asio::awaitable<core::StreamResult> open_xai_stream(common::ServiceCall call, core::Json request_body,
                                                           std::vector<core::Warning> warnings);

}  // namespace drelvo::providers::xai
