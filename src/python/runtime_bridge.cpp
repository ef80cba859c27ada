#include "python/runtime_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <stdexcept>
#include <string>

namespace drelvo::python {

void force_runtime() {
  try {
    transport::runtime();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("building the asynchronous runtime failed: ") + e.what());
  }
}

void spawn_detached(asio::awaitable<void> op) {
  force_runtime();
  // A detached task has nobody to report to; what it owes it sends itself.
  asio::co_spawn(transport::runtime_executor(), std::move(op), [](std::exception_ptr) {});
}

}  // namespace drelvo::python
