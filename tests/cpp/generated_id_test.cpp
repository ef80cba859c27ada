#include "providers/common/generated_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using drelvo::providers::common::generated_id;

TEST(GeneratedId, NineLettersAndDigitsNeverTheSameTwice) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& ids : made)
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(generated_id());
    });
  for (auto& t : threads) t.join();
  const std::regex form("[0-9A-Za-z]{9}");
  std::set<std::string> seen;
  for (const auto& ids : made)
    for (const auto& id : ids) {
      EXPECT_TRUE(std::regex_match(id, form)) << id;
      EXPECT_TRUE(seen.insert(id).second) << id;
    }
}
