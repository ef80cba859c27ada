#include "providers/common/sse_part_stream.hpp"

#include "core/json/json_reader.hpp"
#include "providers/common/stream_end.hpp"

namespace drelvo::providers::common {

SsePartStream::SsePartStream(std::vector<core::Warning> warnings, transport::SseItem first,
                             transport::SseDecoder events)
    : parts_(std::move(warnings)), first_(std::move(first)), events_(std::move(events)) {}

boost::asio::awaitable<std::optional<core::StreamItem>> SsePartStream::next() {
  while (!parts_.has_pending() && events_) {
    if (first_) {
      auto item = std::move(*first_);
      first_.reset();
      handle(std::move(item));
    } else {
      // Kept out of a conditional expression: g++ 12 mishandles co_await there.
      auto item = co_await events_->next();
      handle(std::move(item));
    }
  }
  if (!parts_.has_pending()) co_return std::nullopt;
  co_return core::StreamItem(parts_.take());
}

void SsePartStream::handle(transport::SseItem item) {
  if (auto* error = std::get_if<transport::SseError>(&item)) return fail(sse_stream_error(std::move(*error)));
  if (std::holds_alternative<transport::SseEnd>(item)) {
    // The handler ends the stream itself at the service's end marker; a body
    // that closes first is complete only once a finish reason came.
    if (auto error = common::cut_off_stream_error(parts_.finish_reason().has_value())) return fail(std::move(*error));
    return end_stream();
  }
  on_event(std::get<transport::SseEvent>(item));
}

void SsePartStream::end_stream(bool at_end_marker) {
  if (!events_) return;
  if (at_end_marker) events_->end_of_message();
  on_end();
  first_.reset();
  events_.reset();
}

void SsePartStream::fail(core::CoreError error) {
  parts_.fail(std::move(error));
  end_stream(false);
}

std::optional<core::Json> SsePartStream::error_member(std::string_view data) {
  try {
    core::Json value = core::parse_service_value(data);
    if (value.is_object())
      if (const auto it = value.find("error"); it != value.end()) return std::move(*it);
  } catch (const core::JsonReadError&) {
  }
  return std::nullopt;
}

std::optional<core::Json> SsePartStream::event_json(const transport::SseEvent& event) {
  try {
    return core::parse_service_value(event.data);
  } catch (const core::JsonReadError& e) {
    fail(core::core_error_from_json(e));
    return std::nullopt;
  }
}

}  // namespace drelvo::providers::common
