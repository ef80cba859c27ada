#include "providers/common/timestamp.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using drelvo::providers::common::rfc3339_from_unix_seconds;

TEST(Timestamp, Rfc3339InUtc) {
  EXPECT_EQ(rfc3339_from_unix_seconds(1700000000), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(951782400), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(253402300800), "+10000-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(-62167219200), "0000-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(-62198755201), "-0002-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(8210298412799), "+262143-12-31T23:59:59+00:00");
  EXPECT_EQ(rfc3339_from_unix_seconds(INT64_MAX), std::nullopt);
  EXPECT_EQ(rfc3339_from_unix_seconds(INT64_MIN), std::nullopt);
}

TEST(Timestamp, NowHasThreeSixOrNineFractionDigits) {
  const std::string now = drelvo::providers::common::rfc3339_now();
  static const std::regex kForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(now, kForm)) << now;
}
