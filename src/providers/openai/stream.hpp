// The streamed half of the OpenAI dialect: opens the request as server-sent
// events and handles the service's chunks on the shared part builder (text,
// reasoning and tool-input deltas; sources; response metadata; raw chunks;
// usage and finish reason).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"

namespace drelvo::providers::openai {

// The reader of an opened chat stream: `first` is its first item, `events`
// what follows.
std::unique_ptr<core::PartStream> chat_stream_reader(std::vector<core::Warning> warnings, bool include_raw_chunks,
                                                     std::optional<std::string> stream_usage_key,
                                                     transport::SseItem first, transport::SseDecoder events);

// Sends a streamed chat request; `request_body` and `warnings` are what the
// result reports of it. Completes once the first event is known. Throws the
// opening's CoreError, or the service's error when the first event carries
// one.
boost::asio::awaitable<core::StreamResult> open_chat_stream(common::ServiceCall call, core::Json request_body,
                                                            std::vector<core::Warning> warnings,
                                                            const core::CallOptions& options,
                                                            std::optional<std::string> stream_usage_key);

}  // namespace drelvo::providers::openai
