// From a Python call to the process-wide runtime: building the runtime on
// first need, running an operation to completion with the interpreter lock
// given up while it waits, and spawning detached tasks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "python/gil.hpp"
#include "transport/runtime.hpp"

namespace drelvo::python {

namespace asio = boost::asio;

// The runtime, built by the first call that needs it. A failed build is an
// internal failure of that call; the next call tries again.
void force_runtime();

// Runs `op` on the runtime and waits for it on the calling thread without
// the interpreter lock, so other Python threads run meanwhile. `op` must
// hold only C++ values (convert the arguments first); its CoreError is
// rethrown with the lock held again.
template <class T>
T run_blocking(asio::awaitable<T> op) {
  force_runtime();
  GilRelease unlocked;
  return transport::block_on(std::move(op));
}

// Starts `op` on the runtime and lets it run on its own; nobody awaits it.
// It reports its outcome through what it holds (a channel, for instance).
void spawn_detached(asio::awaitable<void> op);

}  // namespace drelvo::python
