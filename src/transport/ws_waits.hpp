// A wait on an optional instant, the counterpart of the cancellation wait
// (`wait_cancelled`, in transport/cancellation.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "transport/deadline.hpp"

namespace drelvo::transport {

namespace asio = boost::asio;

// Completes when the monotonic clock reaches `at` (at once when it has
// passed); never completes without an instant. Like every awaitable, it ends
// early when its own task is cancelled.
asio::awaitable<void> sleep_until_optional(std::optional<Clock::time_point> at);

}  // namespace drelvo::transport
