/*
 * Pins the default limit of one attempt: 600,000 ms for either kind of work, which differ only in
 * whether a timed-out attempt may be sent again.
 */
#include "providers/common/media_exchange.hpp"

#include <gtest/gtest.h>

using namespace drelvo;

TEST(MediaExchange, AnAttemptWithoutACallLimitHasTenMinutesAndOnlyAReadIsSentAgainAfterThem) {
  const auto read = providers::common::media_attempt_limit(providers::common::MediaWork::Read);
  EXPECT_EQ(read.ms, 600'000u);
  EXPECT_TRUE(read.resend_after_timeout);
  const auto generation = providers::common::media_attempt_limit(providers::common::MediaWork::Generation);
  EXPECT_EQ(generation.ms, 600'000u);
  EXPECT_FALSE(generation.resend_after_timeout);
}
