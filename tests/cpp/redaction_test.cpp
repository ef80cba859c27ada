#include "core/recording/redaction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

TEST(Redaction, SensitiveHeaderNames) {
  for (const char* n : {"Authorization", "Proxy-Authorization", "X-Api-Key", "apiKey", "x-goog-api_key", "COOKIE",
                        "Set-Cookie", "Key", "X-Amz-Security-Token"})
    EXPECT_TRUE(is_sensitive_header(n)) << n;
  for (const char* n : {"token", "keys", "x-key", "x-auth-token", "keyword", "", "content-type"})
    EXPECT_FALSE(is_sensitive_header(n)) << n;
}

TEST(Redaction, JsonValueKeepsOrderAndRedactsUnderSensitiveKeys) {
  auto v = parse_json_value(R"({"headers":{"Authorization":"x","Accept":"y"},"api_key":{"a":1},"list":[{"cookie":2}]})");
  EXPECT_EQ(to_json_text(redact_json_value(v)),
            R"({"headers":{"Authorization":"[REDACTED]","Accept":"y"},"api_key":"[REDACTED]","list":[{"cookie":"[REDACTED]"}]})");
}
