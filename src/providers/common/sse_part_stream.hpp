// A stream reader over server-sent events, as a service's event handler on
// the part builder: it pulls the next event only while no part waits for
// the consumer, turns a decoder error into an Error part, reports a body
// that closes before the end marker and before any finish reason as cut off,
// and ends once the events end or the handler says so. The reader supplies what an event
// means (`on_event`) and how the stream closes (`on_end`).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json/json_reader.hpp"
#include "core/model/part_stream.hpp"
#include "providers/common/part_builder.hpp"
#include "transport/sse_decoder.hpp"

namespace drelvo::providers::common {

class SsePartStream : public core::PartStream {
 public:
  // `first` is the event that opening the stream already read.
  SsePartStream(std::vector<core::Warning> warnings, transport::SseItem first, transport::SseDecoder events);

  boost::asio::awaitable<std::optional<core::StreamItem>> next() final;
  // Ended once reading has stopped and every part is handed out.
  core::SizeHint size_hint() const final { return core::size_hint_until(!events_ && !parts_.has_pending()); }

 protected:
  // One event of the service; may emit parts, fail, or end the stream.
  virtual void on_event(transport::SseEvent& event) = 0;
  // The stream is ending (the events ended, the decoder failed, or the
  // handler ended it): close what the service closes and emit Finish.
  virtual void on_end() = 0;

  // Runs `on_end` once and stops reading, which releases the response.
  // `at_end_marker`: the service's end event was read, so the response was
  // complete even though its last bytes stay unread.
  void end_stream(bool at_end_marker = true);
  // Emits an Error part, then ends the stream.
  void fail(core::CoreError error);
  // The event's data as one JSON value; data that is not one fails the
  // stream (JSON parse) and gives nothing.
  std::optional<core::Json> event_json(const transport::SseEvent& event);
  // The "error" member of an event that could not be read as the service's
  // chunk, when it is JSON with one: the service failed in its place.
  static std::optional<core::Json> error_member(std::string_view data);
  // The event read by `parse` as a chunk with an `error` member. An event
  // that carries the service's error (read or not), or that cannot be read,
  // fails the stream, with `to_error` making the service's error, and gives
  // nothing.
  template <class Chunk, class Parse, class ToError>
  std::optional<Chunk> read_chunk(const transport::SseEvent& event, Parse parse, ToError to_error) {
    std::optional<Chunk> chunk;
    try {
      chunk = parse(event.data);
    } catch (const core::JsonReadError& e) {
      const auto error = error_member(event.data);
      fail(error ? to_error(*error) : core::core_error_from_json(e));
      return std::nullopt;
    }
    if (chunk->error.present) {
      fail(to_error(chunk->error.value));
      return std::nullopt;
    }
    return chunk;
  }

  PartBuilder parts_;

 private:
  void handle(transport::SseItem item);

  std::optional<transport::SseItem> first_;
  std::optional<transport::SseDecoder> events_;  // reset once the stream has ended
};

}  // namespace drelvo::providers::common
