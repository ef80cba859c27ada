#include "core/common/shared_slot.hpp"

#include <gtest/gtest.h>

using drelvo::core::SharedSlot;

// Reads skip the lock while the slot is empty: every change of content must
// still be seen by the next read.
TEST(SharedSlot, ReadsFollowEveryChange) {
  SharedSlot<int> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.fill_if_empty([] { return std::make_shared<int>(1); }));
  EXPECT_EQ(*slot.get(), 1);
  EXPECT_FALSE(slot.fill_if_empty([] { return std::make_shared<int>(2); }));
  EXPECT_EQ(*slot.exchange(std::make_shared<int>(3)), 1);
  EXPECT_EQ(*slot.get(), 3);
  EXPECT_EQ(*slot.exchange(nullptr), 3);
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.fill_if_empty([] { return std::shared_ptr<int>(); }));
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.fill_if_empty([] { return std::make_shared<int>(4); }));
  EXPECT_EQ(*slot.get(), 4);
}
