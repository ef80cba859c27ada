// The streamed half of the OpenAI chat model: opens the request as server-
// sent events and turns the service's chunks into stream parts (start,
// deltas and ends of text, reasoning and tool input; tool calls; sources;
// response metadata; raw chunks; one final Finish).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/common/service_call.hpp"

namespace drelvo::providers::openai {

// Sends a streamed chat request; `request_body` and `warnings` are what the
// result reports of it. Completes once the first event is known. Throws the
// opening's CoreError, or the service's error when the first event carries
// one.
boost::asio::awaitable<core::StreamResult> open_chat_stream(common::ServiceCall call, core::Json request_body,
                                                            std::vector<core::Warning> warnings,
                                                            const core::CallOptions& options,
                                                            std::optional<std::string> stream_usage_key);

}  // namespace drelvo::providers::openai
