#include "transport/cancellation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/model/core_error.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace std::chrono_literals;

TEST(Cancellation, SleepOrCancel) {
  auto start = std::chrono::steady_clock::now();
  transport::block_on(transport::sleep_or_cancel(30ms, std::nullopt));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  core::CancelSignal signal;
  std::thread firer([&] {
    std::this_thread::sleep_for(50ms);
    signal.fire();
  });
  start = std::chrono::steady_clock::now();
  try {
    transport::block_on(transport::sleep_or_cancel(10s, signal));
    ADD_FAILURE();
  } catch (const core::CoreError& e) {
    EXPECT_EQ(e.kind(), core::CoreErrorKind::Aborted);
  }
  firer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
