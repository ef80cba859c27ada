#include "providers/common/frame_part_stream.hpp"

#include "providers/common/stream_end.hpp"

namespace drelvo::providers::common {

FramePartStream::FramePartStream(std::vector<core::Warning> warnings, transport::ResponseByteStream body)
    : parts_(std::move(warnings)), body_(std::move(body)) {}

boost::asio::awaitable<std::optional<core::StreamItem>> FramePartStream::next() {
  while (!parts_.has_pending() && body_) {
    // Kept out of a conditional expression: g++ 12 mishandles co_await there.
    auto item = co_await body_->next();
    handle(std::move(item));
  }
  if (!parts_.has_pending()) co_return std::nullopt;
  co_return core::StreamItem(parts_.take());
}

void FramePartStream::handle(transport::ByteStreamItem item) {
  if (auto* error = std::get_if<core::CoreError>(&item)) return fail(std::move(*error));
  if (std::holds_alternative<transport::StreamEnd>(item)) {
    if (auto error = decoder_.finish()) return fail(core::CoreError::invalid_response_data(error->message));
    // As with server-sent events: a body that ends before any finish
    // reason was cut off.
    if (auto error = cut_off_stream_error(parts_.finish_reason().has_value())) return fail(std::move(*error));
    return end_stream();
  }
  decoder_.feed(std::get<std::string>(item));
  drain_frames();
}

void FramePartStream::drain_frames() {
  transport::EventStreamFrameView frame;
  while (body_) {
    switch (decoder_.next(frame)) {
      case transport::EventStreamDecoder::Status::Frame: on_frame(frame); break;
      case transport::EventStreamDecoder::Status::NeedMore: return;
      case transport::EventStreamDecoder::Status::Error:
        return fail(core::CoreError::invalid_response_data(decoder_.error().message));
    }
  }
}

void FramePartStream::end_stream() {
  if (!body_) return;
  on_end();
  body_.reset();
}

void FramePartStream::fail(core::CoreError error) {
  if (!body_) return;
  parts_.fail(std::move(error));
  end_stream();
}

}  // namespace drelvo::providers::common
