// The streamed half of the Messages dialect: the event records a stream's
// data texts read into, and the reader that turns them into stream parts on
// the shared part builder. Used by the direct and the AWS-hosted model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/language_model.hpp"
#include "providers/anthropic/provider_tools.hpp"
#include "providers/anthropic/wire.hpp"
#include "providers/common/service_call.hpp"

namespace drelvo::providers::anthropic {

struct MessageStartData {
  std::string id;
  std::string model;
  std::optional<AnthropicUsage> usage;
};

// The kind of a delta is told by which member is present.
struct DeltaBlock {
  std::optional<std::string> text;
  std::optional<std::string> partial_json;
  std::optional<std::string> thinking;
  std::optional<std::string> signature;
};

struct MessageDeltaBody {
  std::optional<std::string> stop_reason;
};

struct StreamErrorData {
  std::optional<std::string> type;
  std::string message;
};

struct StreamEvent {
  struct MessageStart {
    MessageStartData message;
  };
  struct ContentBlockStart {
    std::uint64_t index = 0;
    ContentBlock content_block;
  };
  struct ContentBlockDelta {
    std::uint64_t index = 0;
    DeltaBlock delta;
  };
  struct ContentBlockStop {
    std::uint64_t index = 0;
  };
  struct MessageDelta {
    MessageDeltaBody delta;
    std::optional<AnthropicUsage> usage;
  };
  struct MessageStop {};
  struct Error {
    StreamErrorData error;
  };
  struct Other {};

  using Kind = std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, MessageDelta,
                            MessageStop, Error, Other>;
  Kind value;
};

// The variant index of a tag; any text outside the seven tags gives Other.
std::size_t visit_stream_event_tag(std::string_view tag);

// One event from its data text. An unknown tag reads as Other; a shape
// fault throws core::JsonReadError.
StreamEvent parse_anthropic_stream_event(std::string_view data);

// {"anthropic": {"signature": ...}} when a signature was gathered.
std::optional<core::Json> reasoning_end_metadata(const std::optional<std::string>& signature);

// The reader of an opened Messages stream: `first` is its first item,
// `events` what follows.
std::unique_ptr<core::PartStream> anthropic_stream_reader(std::vector<core::Warning> warnings, ProviderToolNames names,
                                                          transport::SseItem first, transport::SseDecoder events);

// Sends a streamed Messages request; `request_body` is what the result
// reports of it. Completes once the first event is known. Throws the
// opening's CoreError.
boost::asio::awaitable<core::StreamResult> open_anthropic_stream(common::ServiceCall call, core::Json request_body,
                                                                 std::vector<core::Warning> warnings,
                                                                 ProviderToolNames names);

}  // namespace drelvo::providers::anthropic
