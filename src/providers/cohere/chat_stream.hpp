// The streamed half of the Cohere v2 chat dialect: the reader that turns
// the service's events into stream parts on the shared part builder, and
// the finish-reason map and usage conversion that blocking answers share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/finish_reason.hpp"
#include "core/model/language_model.hpp"
#include "core/model/usage.hpp"
#include "providers/cohere/chat_wire.hpp"
#include "providers/common/service_call.hpp"

namespace drelvo::providers::cohere {

core::FinishReason map_cohere_finish_reason(std::string_view raw);

// `cached`: the prompt tokens read from the cache, which `no_cache` leaves out.
core::Usage convert_cohere_usage(const std::optional<TokenPair>& tokens, std::optional<double> cached = std::nullopt);

// The input of a streamed tool call from its gathered arguments: nothing
// (white space only) gives {}, text that is no JSON gives itself as a string.
core::Json cohere_streamed_tool_input(const std::string& arguments);

// The reader of an opened chat stream: `first` is its first item, `events`
// what follows.
std::unique_ptr<core::PartStream> cohere_chat_stream_reader(std::vector<core::Warning> warnings,
                                                            transport::SseItem first, transport::SseDecoder events);

// Sends a streamed chat request; `request_body` is what the result reports
// of it. Throws the opening's CoreError.
boost::asio::awaitable<core::StreamResult> open_cohere_chat_stream(common::ServiceCall call, core::Json request_body,
                                                                   std::vector<core::Warning> warnings);

}  // namespace drelvo::providers::cohere
