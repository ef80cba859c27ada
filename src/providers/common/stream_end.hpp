// How a streamed answer may end, the same for every service's stream
// reader: a body that closes cleanly before the service's end marker, and a
// decoder that fails.
#pragma once

#include <optional>

#include "core/model/core_error.hpp"
#include "transport/sse_decoder.hpp"

namespace drelvo::providers::common {

// A body that ends without the end marker still holds a complete answer
// when a finish reason arrived (some compatible services never send the
// marker); without one the answer was cut off, and this is the error the
// reader reports before its Finish.
std::optional<core::CoreError> cut_off_stream_error(bool finish_reason_seen);

// The error a decoder failure reports: a failure of the body itself (a time
// limit, a reset connection, a cancellation) keeps its own kind; bytes that
// cannot be events are invalid response data.
core::CoreError sse_stream_error(transport::SseError error);

}  // namespace drelvo::providers::common
