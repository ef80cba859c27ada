// How a streamed answer may end, the same for every service's stream
// reader: a body that closes cleanly before the service's end marker.
#pragma once

#include <optional>

#include "core/model/core_error.hpp"

namespace drelvo::providers::common {

// A body that ends without the end marker still holds a complete answer
// when a finish reason arrived (some compatible services never send the
// marker); without one the answer was cut off, and this is the error the
// reader reports before its Finish.
std::optional<core::CoreError> cut_off_stream_error(bool finish_reason_seen);

}  // namespace drelvo::providers::common
