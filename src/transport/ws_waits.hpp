// The two waits that the websocket helpers race against their socket, and the
// deadline arithmetic they share. Each wait ends early, with
// asio::error::operation_aborted, when its awaiting operation is cancelled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/model/cancel_signal.hpp"

namespace drelvo::transport {

namespace asio = boost::asio;

using WsClock = std::chrono::steady_clock;
using WsInstant = WsClock::time_point;

// `from` plus `ms` milliseconds, saturating at the clock's largest instant
// instead of overflowing.
WsInstant deadline_after(WsInstant from, std::uint64_t ms);

// Throws asio::error::operation_aborted when the awaiting operation has been
// cancelled: checked before a result is taken, so that an abandoned wait
// never consumes what a later one should get.
asio::awaitable<void> throw_if_abandoned();

// Completes when the signal fires (at once when it already has); never
// completes without a signal.
asio::awaitable<void> wait_cancelled(std::optional<core::CancelSignal> cancel);

// Completes when the monotonic clock reaches `at` (at once when it has
// passed); never completes without an instant.
asio::awaitable<void> sleep_until_optional(std::optional<WsInstant> at);

}  // namespace drelvo::transport
