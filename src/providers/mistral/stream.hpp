// The streamed half of the Mistral chat dialect, and the answer conversions
// the blocking call shares with it: finish reasons, usage, and the text and
// thinking of a message's content.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"
#include "providers/mistral/wire.hpp"

namespace drelvo::providers::mistral {

core::FinishReason map_mistral_finish_reason(std::string_view raw);

// A cached count above the prompt's gives no-cache 0 rather than wrapping.
core::Usage convert_mistral_usage(const UsageResponse& usage);

// The answer text of a content: a non-empty string, or the text blocks of a
// list joined; nothing when that is empty.
std::optional<std::string> mistral_message_text(const std::optional<core::Json>& content);
// The text blocks inside the "thinking" elements of a content list, joined;
// nothing when that is empty.
std::optional<std::string> mistral_message_thinking(const std::optional<core::Json>& content);

// The "signature" texts of the "thinking" elements of a content list,
// joined; nothing when there is none. The service needs it back to replay
// the reasoning on the next turn.
std::optional<std::string> mistral_thinking_signature(const std::optional<core::Json>& content);
// {"mistral": {"signature": ...}} when there is a signature.
std::optional<core::Json> mistral_reasoning_metadata(const std::optional<std::string>& signature);

// The service's id of a tool call, or, when it gave none, a generated one
// of nine letters and digits (the only form the service takes back on the
// next turn), never the same twice in a process.
std::string mistral_tool_call_id(std::optional<std::string> given);

// "rc-" and the nanoseconds since 1970, increasing strictly within the
// process even when the clock repeats or steps back, so that no two
// reasoning blocks share an id.
std::string next_mistral_reasoning_id();

// The reader of an opened chat stream: `first` is its first item, `events`
// what follows.
std::unique_ptr<core::PartStream> mistral_stream_reader(std::vector<core::Warning> warnings, transport::SseItem first,
                                                        transport::SseDecoder events);

// Sends a streamed chat request; `request_body` is what the result reports
// of it. Completes once the first event is known. Throws the opening's
// CoreError, or the error that the first event states.
boost::asio::awaitable<core::StreamResult> open_mistral_stream(common::ServiceCall call, core::Json request_body,
                                                               std::vector<core::Warning> warnings);

}  // namespace drelvo::providers::mistral
