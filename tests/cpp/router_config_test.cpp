/*
 * Checks how the router's JSON configuration becomes settings, in two steps.
 * `parse_router_ffi_config` judges the JSON and the types of its members. `router_settings` then
 * fills in defaults and refuses values that make no sense for the given number of models. The
 * tests keep the two kinds of failure apart, since they are worded differently.
 */
#include "core/config/router_config.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "read_failure.hpp"

using namespace drelvo::core;

namespace {
// Runs both steps, so an exception may come from either. `children` is the number of models routed
// among, which the count of weights must equal.
RouterSettings router_settings_of(std::string_view text, std::size_t children = 3) {
  return router_settings(parse_router_ffi_config(text), children);
}
}  // namespace

TEST(RouterConfig, Defaults) {
  // No configuration, an empty object, an array of nulls and the defaults spelled out must all
  // give the same settings.
  for (const auto& s : {router_settings(std::nullopt, 2), router_settings_of("{}"), router_settings_of("[null,null,null,null,null]"),
                        router_settings_of(R"({"router":"rule","fallback":"on_error"})")}) {
    EXPECT_EQ(s.strategy, RouterStrategyKind::Rule);
    // The rule router keeps no weights, not even a list of ones.
    EXPECT_TRUE(s.weights.empty());
    EXPECT_TRUE(s.fallback);
    EXPECT_EQ(s.provider_id, "router");
    EXPECT_EQ(s.model_id, "router");
  }
  const auto off = router_settings_of(R"({"fallback":"none","provider_name":"p","model_id":"m"})");
  EXPECT_FALSE(off.fallback);
  EXPECT_EQ(off.provider_id, "p");
  EXPECT_EQ(off.model_id, "m");
}

TEST(RouterConfig, WeightedStrategy) {
  // Without weights each model gets 1.0, so the list is as long as the number of models.
  const auto unweighted = router_settings_of(R"({"router":"weighted"})", 3);
  EXPECT_EQ(unweighted.strategy, RouterStrategyKind::Weighted);
  EXPECT_EQ(unweighted.weights, (std::vector<double>{1.0, 1.0, 1.0}));
  // A weight of 0 is accepted as long as another is above 0.
  EXPECT_EQ(router_settings_of(R"({"router":"weighted","weights":[2,0.5,0]})", 3).weights,
            (std::vector<double>{2.0, 0.5, 0.0}));
}

// Values the router cannot follow are refused, naming the member and what it takes.
TEST(RouterConfig, RefusedValues) {
  // Each text is well-formed JSON with members of the right type, so parsing succeeds and the
  // second step refuses it. Values are matched with their case, which is why "Weighted" fails.
  // Weights are numbered from 0 in the messages: in [1,-0.5,1] the culprit is weight 1.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"router":"random"})", "member `router`: unknown value `random`, expected `rule` or `weighted`"},
      {R"({"router":"Weighted"})", "member `router`: unknown value `Weighted`, expected `rule` or `weighted`"},
      {R"({"fallback":"off"})", "member `fallback`: unknown value `off`, expected `on_error` or `none`"},
      {R"({"weights":[1,1,1]})",
       "member `weights`: weights apply only to the weighted router; add \"router\": \"weighted\""},
      {R"({"router":"weighted","weights":[2,0.5]})",
       "member `weights`: has 2 weights for 3 models; give one weight per model, in the models' order"},
      {R"({"router":"weighted","weights":[]})",
       "member `weights`: has 0 weights for 3 models; give one weight per model, in the models' order"},
      {R"({"router":"weighted","weights":[1,-0.5,1]})",
       "member `weights`: weight 1 is -0.5; a weight is a finite number of 0 or more"},
      {R"({"router":"weighted","weights":[0,0,0]})",
       "member `weights`: every weight is 0; at least one must be greater than 0"},
  };
  for (const auto& c : cases) {
    try {
      // The default of three models applies, so two weights or none are refused for their count.
      router_settings_of(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::InvalidArgument);
      EXPECT_EQ(e.display(), std::string("invalid argument: router config_json: ") + c.error) << c.text;
    }
  }
}

TEST(RouterConfig, ReadingErrors) {
  // In array form all five members must be there, null or not. Four elements fail at the closing
  // bracket, byte 21. With six, the reader stops at the first byte of the sixth, byte 27.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[null,null,null,null]", "invalid length 4, expected struct RouterFfiConfig with 5 elements at line 1 column 21"},
      {"[null,null,null,null,null,null]", "trailing characters at line 1 column 27"},
      {R"({"weights":[1,"2"]})", "invalid type: string \"2\", expected f64 at line 1 column 17"},
      {R"({"router":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"true", "invalid type: boolean `true`, expected struct RouterFfiConfig at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_router_ffi_config, c.text), c.error) << c.text;
}
