#include "providers/common/stream_end.hpp"

namespace drelvo::providers::common {

std::optional<core::CoreError> cut_off_stream_error(bool finish_reason_seen) {
  if (finish_reason_seen) return std::nullopt;
  return core::CoreError::invalid_response_data("stream ended before it was complete");
}

core::CoreError sse_stream_error(transport::SseError error) {
  if (error.cause) return std::move(*error.cause);
  return core::CoreError::invalid_response_data(error.display());
}

}  // namespace drelvo::providers::common
