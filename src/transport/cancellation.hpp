// Waits that end when a call's CancelSignal fires: the bare wait on the
// signal and the cancellable sleep. Nothing here races an operation against
// the signal with a parallel group: on Boost 1.81 a group's launch goes on
// touching the awaiting task after the last completion may have resumed it
// on another thread. The transport's waits watch the signal through their
// Wakeup instead (wait_support.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "core/model/cancel_signal.hpp"

namespace drelvo::transport {

// Completes when the signal fires (at once when it has); never without one.
// Like every awaitable, it ends early when its own task is cancelled.
boost::asio::awaitable<void> wait_cancelled(std::optional<core::CancelSignal> signal);

// Sleeps for `duration`; throws CoreError Aborted as soon as the signal
// fires first.
boost::asio::awaitable<void> sleep_or_cancel(std::chrono::milliseconds duration,
                                             std::optional<core::CancelSignal> signal);

}  // namespace drelvo::transport
