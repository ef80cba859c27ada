#include "core/redaction/sensitive_names.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

TEST(SensitiveNames, SensitiveNames) {
  // Credentials by name: headers services and gateways use, body members, query names.
  for (const char* n : {"Authorization", "Proxy-Authorization", "X-Api-Key", "apiKey", "APIKey", "x-goog-api_key", "apikey",
                        "COOKIE", "Set-Cookie", "Key", "X-Amz-Security-Token", "Helicone-Auth",
                        "Ocp-Apim-Subscription-Key", "X-Auth-Token", "X-Api-Token", "X-Access-Token", "password",
                        "secret", "client_secret", "token", "access_token", "accessToken", "authorization_token",
                        "authtoken", "private_key", "X-Amz-Signature", "session", "x-session-token", "credentials",
                        "idempotency-key"})
    EXPECT_TRUE(is_sensitive_header(n)) << n;
  // Words, not substrings; and names about a credential rather than one.
  for (const char* n : {"max_tokens", "input_tokens", "maxOutputTokens", "x-ratelimit-remaining-tokens", "tokenizer",
                        "keys", "keywords", "Monkey", "author", "prompt_cache_key", "cacheKey", "session_id",
                        "token_type", "X-Amzn-Bedrock-Input-Token-Count", "x-key-id", "content-type", ""})
    EXPECT_FALSE(is_sensitive_header(n)) << n;
}

// The names this module's own records, profiles and bodies hold, judged:
// those that hold a credential beside those that only speak of one.
TEST(SensitiveNames, NamesJudged) {
  struct Case {
    const char* name;
    bool redacted;
  };
  const Case cases[] = {
      // Credentials: keys, tokens, secrets, passwords, signing.
      {"api_key", true}, {"x-api-key", true}, {"Authorization", true}, {"x-goog-api-key", true},
      {"access_key", true}, {"secret_access_key", true}, {"session_token", true}, {"bearer_token", true},
      {"auth_token", true}, {"refresh_token", true}, {"id_token", true}, {"x-functions-key", true},
      {"X-Goog-Signature", true}, {"request_signature", true}, {"Key", true}, {"auth", true},
      {"token_key", true}, {"signing_key", true}, {"cache_secret", true}, {"usage_token", true},
      // About a credential: its kind, source, scheme, id, type or count.
      {"auth_kind", false}, {"api_key_source", false}, {"auth_scheme", false}, {"token_type", false},
      {"access_key_id", false},
      // The name of a member or of a cache entry.
      {"stream_usage_key", false}, {"max_tokens_key", false}, {"prompt_cache_key", false},
      {"promptCacheKey", false},
      // A signature is taken for one, as before, whatever it signs.
      {"signature", true}, {"thoughtSignature", true},
      // Counts, limits and plain words.
      {"max_tokens", false}, {"budget_tokens", false}, {"keywords", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_header(c.name), c.redacted) << c.name;
  // Numbers and booleans stay under any name ("requires_api_key", "token_budget"); strings under a
  // credential's go.
  EXPECT_EQ(to_json_text(redact_json_value(parse_json_value(
                R"({"auth_kind":"sigv4","stream_usage_key":"stream_options","requires_api_key":true,)"
                R"("token_budget":5,"api_key":"sk-1"})"))),
            R"({"auth_kind":"sigv4","stream_usage_key":"stream_options","requires_api_key":true,)"
            R"("token_budget":5,"api_key":"[REDACTED]"})");
}

TEST(SensitiveNames, JsonValuesLoseStringsUnderSensitiveNamesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"headers":{"Authorization":"x","Accept":"y"},"list":[{"cookie":"2"}]})",
       R"({"headers":{"Authorization":"[REDACTED]","Accept":"y"},"list":[{"cookie":"[REDACTED]"}]})"},
      {R"({"password":"p","secret":"s","client_secret":"c","token":"t","access_token":"a","model":"m"})",
       R"({"password":"[REDACTED]","secret":"[REDACTED]","client_secret":"[REDACTED]","token":"[REDACTED]","access_token":"[REDACTED]","model":"m"})"},
      // Limits and counts are no secrets; a schema under a sensitive name keeps its shape.
      {R"({"max_tokens":5,"token":7,"key":null,"usage":{"input_tokens":3},"prompt_cache_key":"c","session_id":"s"})",
       R"({"max_tokens":5,"token":7,"key":null,"usage":{"input_tokens":3},"prompt_cache_key":"c","session_id":"s"})"},
      {R"({"properties":{"password":{"type":"string","description":"the password"}},"required":["password"]})",
       R"({"properties":{"password":{"type":"string","description":"the password"}},"required":["password"]})"},
      {R"({"api_key":["a",1,{"note":"n","token":"t"}]})", R"({"api_key":["[REDACTED]",1,{"note":"n","token":"[REDACTED]"}]})"},
  };
  for (const auto& c : cases) {
    const Json v = parse_json_value(c.in);
    EXPECT_EQ(to_json_text(redact_json_value(v)), c.out) << c.in;
    EXPECT_EQ(has_sensitive_key(v), std::string(c.in) != c.out) << c.in;
  }
  EXPECT_EQ(to_json_text(redact_json_value(parse_json_value(R"({"token":"t"})"), "***")), R"({"token":"***"})");
}
