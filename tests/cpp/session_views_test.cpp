/*
 * Pins the exact JSON text of the two list serializers, so a change in key order, spacing or
 * source names fails the comparison.
 */
#include "core/session/session_views.hpp"

#include <gtest/gtest.h>

using namespace drelvo::core;

TEST(SessionViews, Lists) {
  EXPECT_EQ(serialize_session_calls({}), "[]");
  const std::vector<SessionCall> calls = {{"call-1-1", 0, "2024-01-02T03:04:05.006Z"}, {"call-1-2", 1, "t"}};
  EXPECT_EQ(serialize_session_calls(calls),
            R"([{"call_id":"call-1-1","step":0,"recorded_at":"2024-01-02T03:04:05.006Z"},)"
            R"({"call_id":"call-1-2","step":1,"recorded_at":"t"}])");
  // A session without calls still writes its empty array, so readers can rely on the key.
  EXPECT_EQ(serialize_session_views({{"a", SessionSource::Explicit, {calls[1]}}, {"b", SessionSource::Inferred, {}}}),
            R"([{"session_id":"a","source":"Explicit","calls":[{"call_id":"call-1-2","step":1,"recorded_at":"t"}]},)"
            R"({"session_id":"b","source":"Inferred","calls":[]}])");
}
