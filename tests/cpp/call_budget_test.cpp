#include <gtest/gtest.h>

#include "core/generate/call_budget.hpp"
#include "core/model/core_error.hpp"

using namespace drelvo::core;

namespace {

CallOptions with_limits(std::optional<std::uint64_t> total, std::optional<std::uint64_t> first_chunk,
                        std::optional<std::uint64_t> chunk = std::nullopt) {
  CallOptions o;
  o.timeout = TimeoutConfiguration{total, first_chunk, chunk};
  return o;
}

}  // namespace

TEST(CallBudget, ChildrenGetWhatIsLeftOfTheCallsLimits) {
  const CallOptions options = with_limits(60'000, 10'000, 500);
  const CallBudget streaming(options.timeout, true);
  const TimeoutConfiguration child = *streaming.for_child(options).timeout;
  // Never more than the call's own limits, never cut below what is left.
  EXPECT_LE(*child.total_ms, 60'000u);
  EXPECT_GE(*child.total_ms, 59'000u);
  EXPECT_LE(*child.first_chunk_ms, 10'000u);
  EXPECT_GE(*child.first_chunk_ms, 9'000u);
  EXPECT_EQ(child.chunk_ms, 500u);
  // A call made before the first chunk must end by then.
  EXPECT_EQ(streaming.before_first_chunk(options).timeout->total_ms,
            streaming.before_first_chunk(options).timeout->first_chunk_ms);

  // A blocking call has no first chunk: only its total counts.
  const CallBudget blocking(options.timeout, false);
  EXPECT_EQ(blocking.for_child(options).timeout->first_chunk_ms, 10'000u);

  // No limits: the options pass unchanged.
  const CallOptions none;
  EXPECT_FALSE(CallBudget(none.timeout, true).for_child(none).timeout.has_value());
}

TEST(CallBudget, APassedLimitEndsTheCallWithATimeout) {
  struct Row {
    CallOptions options;
    bool streaming;
    const char* message;
  };
  for (const auto& row : {Row{with_limits(0, std::nullopt), false, "total timeout"},
                          Row{with_limits(std::nullopt, 0), true, "first chunk timeout"},
                          Row{with_limits(0, 60'000), true, "total timeout"}}) {
    const CallBudget budget(row.options.timeout, row.streaming);
    try {
      budget.for_child(row.options);
      ADD_FAILURE() << row.message;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::Timeout);
      EXPECT_EQ(e.text(), row.message);
    }
    EXPECT_THROW(budget.check(), CoreError);
  }
  // A first-chunk limit does not bound a blocking call.
  const CallOptions first_only = with_limits(std::nullopt, 0);
  EXPECT_NO_THROW(CallBudget(first_only.timeout, false).check());
}
