// A stream reader over AWS event-stream frames, the binary sibling of
// SsePartStream: it pulls body bytes only while no part waits for the
// consumer, hands each complete frame to the service's handler as soon as
// its last byte has arrived, and turns a damaged frame, a body that ends
// inside a frame or before any finish reason, or a failed read into an
// Error part. The reader supplies
// what a frame means (`on_frame`) and how the stream closes (`on_end`).
#pragma once

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/model/part_stream.hpp"
#include "providers/common/part_builder.hpp"
#include "transport/byte_stream.hpp"
#include "transport/event_stream_decoder.hpp"

namespace drelvo::providers::common {

class FramePartStream : public core::PartStream {
 public:
  FramePartStream(std::vector<core::Warning> warnings, transport::ResponseByteStream body);

  boost::asio::awaitable<std::optional<core::StreamItem>> next() final;
  // Ended once reading has stopped and every part is handed out.
  core::SizeHint size_hint() const final { return core::size_hint_until(!body_ && !parts_.has_pending()); }

 protected:
  // One frame; the views stay valid only during the call.
  virtual void on_frame(const transport::EventStreamFrameView& frame) = 0;
  // The stream is ending (the body ended, failed, or the handler ended
  // it): close what the service closes and emit Finish.
  virtual void on_end() = 0;

  // Runs `on_end` once and stops reading, which releases the response.
  void end_stream();
  // Emits an Error part, then ends the stream.
  void fail(core::CoreError error);

  PartBuilder parts_;

 private:
  void handle(transport::ByteStreamItem item);
  void drain_frames();

  std::optional<transport::ResponseByteStream> body_;  // reset once the stream has ended
  transport::EventStreamDecoder decoder_;
};

}  // namespace drelvo::providers::common
