// Tests run twice, with their loopback server reached by address and by
// host name: derive the suite from ByReach and instantiate it with
// INSTANTIATE_BY_REACH. Without a name the Name runs are skipped, saying
// why, and failed under DRELVO_CI, which never skips them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http_test_server.hpp"

namespace drelvo::test {

class ByReach : public testing::TestWithParam<Reach> {
 protected:
  void SetUp() override {
    std::string why;
    if (reach_available(GetParam(), why)) return;
    if (std::getenv("DRELVO_CI")) FAIL() << why;
    GTEST_SKIP() << why;
  }
};

}  // namespace drelvo::test

#define INSTANTIATE_BY_REACH(suite)                                                                              \
  INSTANTIATE_TEST_SUITE_P(Reached, suite,                                                                       \
                           testing::Values(::drelvo::test::Reach::Address, ::drelvo::test::Reach::Name),        \
                           [](const auto& info) { return ::drelvo::test::reach_label(info.param); })
