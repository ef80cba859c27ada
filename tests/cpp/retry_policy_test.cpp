/*
 * Covers the decisions behind a retry: which statuses allow one, what an error body or a stream
 * error object says, what wait the server asks for and how long the client then waits. Each part
 * is tested as a plain function over a table of cases, with no network. The parts feed one another
 * in a real call: a header or body yields a wait in milliseconds, which the delay function
 * combines with the backoff.
 */
#include "transport/retry_policy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "support/error_paths.hpp"

using namespace drelvo;
using namespace std::chrono;

TEST(RetryPolicy, RetryableStatuses) {
  // Besides 408, 409 and 429, statuses from 500 up count, 600 included. The list below holds the
  // neighbours 428 and 430 to show that 429 stands alone.
  for (std::uint16_t s : {408, 409, 429, 500, 503, 599, 600}) EXPECT_TRUE(transport::is_retryable_status(s)) << s;
  for (std::uint16_t s : {400, 401, 403, 404, 410, 422, 428, 430}) EXPECT_FALSE(transport::is_retryable_status(s)) << s;
}

TEST(RetryPolicy, ErrorFromResponseBody) {
  // `paths` says where a service keeps its message and code. When no message is found there the
  // whole body becomes the message, as with plain text, or with JSON followed by stray characters,
  // which does not parse. A code must be a non-empty string: the number 402 gives none, and an
  // empty code gives way to the type.
  struct Case {
    std::uint16_t status;
    std::string body;
    transport::ErrorBodyPaths paths;
    std::string message;
    std::optional<std::string> code;
  };
  const std::string rate = R"({"error":{"message":"Rate limit reached","type":"requests"}})";
  const Case cases[] = {
      {429, rate, test::kNestedErrorPaths, "Rate limit reached", "requests"},
      // The code where the service gives one, else the type.
      {400, R"({"error":{"message":"too long","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
       test::kNestedErrorPaths, "too long", "context_length_exceeded"},
      {400, R"({"error":{"message":"filtered","type":null,"param":"prompt","code":"content_filter"}})", test::kNestedErrorPaths,
       "filtered", "content_filter"},
      {400, R"({"error":{"message":"m","type":"t","code":""}})", test::kNestedErrorPaths, "m", "t"},
      {402, R"({"error":{"message":"Insufficient credits","code":402}})", test::kNestedErrorPaths, "Insufficient credits",
       std::nullopt},
      {502, "Bad gateway", test::kNestedErrorPaths, "Bad gateway", std::nullopt},
      {404, "", test::kNestedErrorPaths, "", std::nullopt},
      // A step that finds no object falls back to the root, which is no string.
      {400, R"({"error":"nope"})", test::kNestedErrorPaths, R"({"error":"nope"})", std::nullopt},
      {503, R"("overloaded")", test::kNestedErrorPaths, "overloaded", "overloaded"},
      {400, R"({"message":"bad","type":"invalid"})", test::kFlatErrorPaths, "bad", "invalid"},
      {422, R"({"detail":{"error":"no query"}})", test::kDetailErrorPaths, "no query", std::nullopt},
      {500, R"({"error":{"message":"m"}} x)", test::kNestedErrorPaths, R"({"error":{"message":"m"}} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = transport::api_error_from_response(c.status, c.body, c.paths);
    ASSERT_EQ(e.kind(), core::CoreErrorKind::ApiCall);
    const auto& api = *e.api();
    EXPECT_EQ(api.message, c.message) << c.body;
    EXPECT_EQ(api.provider_code, c.code) << c.body;
    EXPECT_EQ(api.status_code, c.status);
    EXPECT_EQ(api.is_retryable, transport::is_retryable_status(c.status));
    // An empty body is stored as absent, not as an empty string.
    EXPECT_EQ(api.response_body, c.body.empty() ? std::nullopt : std::optional(c.body));
    // These two stay unset because no headers are passed and none of these path sets yields a
    // wait.
    EXPECT_FALSE(api.request_id || api.retry_after_ms);
  }
}

TEST(RetryPolicy, StreamErrorObjects) {
  // An integer code becomes the status only when it can be one: 529 does, 1001 does not. The
  // provider code is a non-empty string code, else the type, else the status in digits, as with
  // "502". Whether to retry follows from the status, so an error without one is not retryable,
  // even when its code is rate_limit_exceeded.
  struct Case {
    std::string json;
    std::string message;
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
    // In milliseconds. `retry_after` is in seconds, so 3 gives 3000, and `retry_after_ms` wins
    // when both are there. A fraction of a millisecond or a negative wait is dropped.
    std::optional<std::uint64_t> retry_after;
    bool retryable;
  };
  const Case cases[] = {
      {R"({"message":"overloaded","code":529,"type":"overloaded_error"})", "overloaded", 529, "overloaded_error",
       std::nullopt, true},
      {R"({"message":"slow","code":"rate_limit_exceeded","type":"x"})", "slow", std::nullopt, "rate_limit_exceeded",
       std::nullopt, false},
      {R"({"message":"m","code":1001,"type":"t"})", "m", std::nullopt, "t", std::nullopt, false},
      {R"({"message":"m","code":"","type":"t"})", "m", std::nullopt, "t", std::nullopt, false},
      // A failure after the status was sent: the code is all that names it.
      {R"({"message":"Provider returned error","code":502,"metadata":{"provider_name":"X"}})",
       "Provider returned error", 502, "502", std::nullopt, true},
      {R"({"code":500.0})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"retry_after":3})", "Unknown stream error", std::nullopt, std::nullopt, 3000, false},
      {R"({"retry_after_ms":1500,"retry_after":3})", "Unknown stream error", std::nullopt, std::nullopt, 1500, false},
      {R"({"retry_after_ms":1.5})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"retry_after":-2})", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
      {R"("text")", "Unknown stream error", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto e = transport::stream_error_from_json(core::parse_json_value(c.json));
    const auto& api = *e.api();
    EXPECT_EQ(api.message, c.message) << c.json;
    EXPECT_EQ(api.status_code, c.status) << c.json;
    EXPECT_EQ(api.provider_code, c.code) << c.json;
    EXPECT_EQ(api.retry_after_ms, c.retry_after) << c.json;
    EXPECT_EQ(api.is_retryable, c.retryable) << c.json;
    // The function sees only the parsed value, so the body is written from it. The cases are
    // therefore compact JSON, which comes back byte for byte.
    EXPECT_EQ(api.response_body, c.json);
  }
}

TEST(RetryPolicy, RetryAfterHeaders) {
  // This is 22:13:20.250 GMT on 14 November 2023. The extra quarter second shows that dates are
  // measured from the exact time: 22:13:30 is 9750 ms away, not 10000.
  const auto now = system_clock::time_point(seconds(1'700'000'000)) + milliseconds(250);
  using O = std::optional<std::string_view>;
  struct Case {
    // The millisecond value wins whenever it is a finite number, even a negative one: "-5" gives
    // -5 although the other header says 3. Text or "inf" falls through to `secs`.
    O ms;
    O secs;
    // Signed, because a date in the past gives a negative wait. Fractions of a millisecond are cut
    // off, and a value too large for the type stops at its maximum.
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"1500.7", std::nullopt, 1500},
      {"  250 ", std::nullopt, 250},
      {"soon", "3", 3000},
      {"-5", "3", -5},
      {"inf", "2", 2000},
      {std::nullopt, "1.5", 1500},
      {std::nullopt, "inf", std::nullopt},
      {std::nullopt, "NaN", std::nullopt},
      {std::nullopt, "1e300", INT64_MAX},
      // 10 s after `now` at whole seconds, and a date in the past.
      {std::nullopt, "Tue, 14 Nov 2023 22:13:30 GMT", 9750},
      {std::nullopt, "Tuesday, 14-Nov-23 22:13:10 GMT", -10250},
      {std::nullopt, "Tue Nov 14 22:13:21 2023", 750},
      {std::nullopt, "garbage", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transport::parse_retry_after(c.ms, c.secs, now), c.want) << c.ms.value_or("-") << "|" << c.secs.value_or("-");
}

TEST(RetryPolicy, DelayRanges) {
  // A wait of 2000 ms allows a fifth more, so 2000 to 2400. For 30000 a fifth would be 6000, which
  // the cap brings down to 1000. For 4 the fifth rounds down to 0 and the wait is exact. A
  // negative wait counts as none, and a backoff of 0 or 1 leaves 0 as the sole result.
  struct Case {
    std::optional<std::int64_t> server;
    std::int64_t backoff;
    std::uint64_t low, high;  // every draw falls in [low, high]
  };
  const Case cases[] = {
      // The server's wait is a floor; jitter adds up to a fifth, at most 1 s.
      {2'000, 8'000, 2'000, 2'400},
      {30'000, 2'000, 30'000, 31'000},
      {4, 2'000, 4, 4},
      {0, 5'000, 0, 0},
      // A wait of 60 s or more is taken only below the backoff.
      {120'000, 256'000, 120'000, 121'000},
      // Otherwise full jitter below the backoff.
      {120'000, 2'000, 0, 1'999},
      {-4, 100, 0, 99},
      {std::nullopt, 1, 0, 0},
      {std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t lowest = UINT64_MAX, highest = 0;
    // The delay is random, so a single draw proves little. Many draws show both that the bounds
    // hold and how far the values spread.
    for (int i = 0; i < 2000; ++i) {
      const auto d = transport::retry_delay_ms(c.server, c.backoff);
      lowest = std::min(lowest, d);
      highest = std::max(highest, d);
    }
    EXPECT_GE(lowest, c.low) << c.server.value_or(-1) << "/" << c.backoff;
    EXPECT_LE(highest, c.high) << c.server.value_or(-1) << "/" << c.backoff;
    // The whole range is used.
    if (c.high > c.low) {
      // At least one draw must pass the middle of the range, for example 2200 in 2000 to 2400. A
      // delay stuck near its floor would pass the two checks above but fail here.
      EXPECT_GT(highest - c.low, (c.high - c.low) / 2) << c.server.value_or(-1);
    }
  }
}

TEST(RetryPolicy, ServicesWithTwoSpellingsHeaderCodesAndRetryDetails) {
  // These arrays are static because the constexpr path sets below refer to them, and the address
  // of an ordinary local is not a constant expression.
  static constexpr std::string_view kMessageLower[] = {"message"};
  static constexpr std::string_view kMessageUpper[] = {"Message"};
  static constexpr std::string_view kTypeMember[] = {"__type"};
  static constexpr std::string_view kDetails[] = {"error", "details"};
  // The alternative path is read only when the first finds no message, so "m" beats "M". No
  // headers are passed in this test, so the code can come from `__type` alone.
  constexpr transport::ErrorBodyPaths aws{.message_path = kMessageLower, .code_path = kTypeMember,
                                          .alt_message_path = kMessageUpper, .code_header = "x-amzn-errortype"};
  constexpr transport::ErrorBodyPaths google{.message_path = test::kErrorMessage, .code_path = test::kErrorStatus,
                                             .details_path = kDetails};
  struct Case {
    std::string body;
    transport::ErrorBodyPaths paths;
    std::string message;
    std::optional<std::string> code;
    // The wait comes from the first readable `retryDelay` in the details list: "1.5s" gives 1500.
    // Entries without one, or with text or a negative time, are passed over, and `@type` is not
    // needed. Details that are an object instead of a list give no wait.
    std::optional<std::uint64_t> wait;
  };
  const Case cases[] = {
      {R"({"Message":"Too many requests"})", aws, "Too many requests", std::nullopt, std::nullopt},
      {R"({"message":"m","Message":"M"})", aws, "m", std::nullopt, std::nullopt},
      {R"({"message":"m","__type":"com.amazon.coral#ThrottlingException"})", aws, "m", "ThrottlingException",
       std::nullopt},
      {R"({"other":1})", aws, R"({"other":1})", std::nullopt, std::nullopt},
      {R"({"error":{"message":"quota","status":"RESOURCE_EXHAUSTED","details":[{"@type":"x.Help"},)"
       R"({"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"1.5s"}]}})",
       google, "quota", "RESOURCE_EXHAUSTED", 1500},
      {R"({"error":{"message":"q","details":[{"retryDelay":"30s"}]}})", google, "q", std::nullopt, 30000},
      {R"({"error":{"message":"q","details":[{"retryDelay":"soon"},{"retryDelay":"-1s"}]}})", google, "q",
       std::nullopt, std::nullopt},
      {R"({"error":{"message":"q","details":{"retryDelay":"3s"}}})", google, "q", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = transport::api_error_from_response(429, c.body, c.paths);
    const auto& api = *error.api();
    EXPECT_EQ(api.message, c.message) << c.body;
    EXPECT_EQ(api.provider_code, c.code) << c.body;
    EXPECT_EQ(api.retry_after_ms, c.wait) << c.body;
  }
  // The name is what lies between a "#" and a ":", where either may be missing. The colon that
  // counts is the first one, since the address behind it holds another.
  EXPECT_EQ(transport::error_type_name("ValidationException:http://internal.amazon.com/coral/com.amazon.bedrock/"),
            "ValidationException");
  EXPECT_EQ(transport::error_type_name(" ThrottlingException "), "ThrottlingException");
  EXPECT_EQ(transport::error_type_name("aws.protocols#ModelErrorException:x"), "ModelErrorException");
}
