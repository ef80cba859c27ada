#include "core/recording/redaction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

TEST(Redaction, SensitiveNames) {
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

TEST(Redaction, JsonValuesLoseStringsUnderSensitiveNamesOnly) {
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

TEST(Redaction, CredentialsCollectedFromHeadersAndUrls) {
  std::vector<std::string> found;
  add_header_credential(found, "Bearer sk-live-0123456789");
  add_header_credential(found, "AIzaSyA-0123456789");
  add_header_credential(found, "Bearer short");     // too short to look for
  add_header_credential(found, "Bearer ");          // an empty key is never looked for
  add_credential(found, "sk-live-0123456789");      // once only
  add_url_credentials(found, "http://user:proxy-pw-1@h:8/v1?alt=sse&key=q%2Fsecret-2&sig=sig-value-3");
  EXPECT_EQ(found, (std::vector<std::string>{"sk-live-0123456789", "AIzaSyA-0123456789", "proxy-pw-1",
                                             "q%2Fsecret-2", "q/secret-2", "sig-value-3"}));
}

TEST(Redaction, CredentialsAreFoundInTheFormsTextGivesThem) {
  const CredentialMatcher matcher({"sk-abc/def+ghi", "sk-abc/def+ghi-longer", "a\"quoted\"key", "tiny"});
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Incorrect API key provided: sk-abc/def+ghi.", "Incorrect API key provided: [REDACTED]."},
      // The longer credential goes whole, not in pieces.
      {"k=sk-abc/def+ghi-longer", "k=[REDACTED]"},
      // Inside JSON text: "/" escaped as some servers write it, quotes escaped.
      {R"({"message":"key sk-abc\/def+ghi","k":"a\"quoted\"key"})", R"({"message":"key [REDACTED]","k":"[REDACTED]"})"},
      {"tiny stays: shorter than any key", "tiny stays: shorter than any key"},
  };
  for (auto c : cases) {
    std::string text = c.in;
    EXPECT_EQ(matcher.redact(text), c.in != c.out) << c.in;
    EXPECT_EQ(text, c.out);
  }
  Json value = parse_json_value(R"({"sk-abc/def+ghi":["x sk-abc/def+ghi y"],"n":1})");
  matcher.redact(value);
  EXPECT_EQ(to_json_text(value), R"({"[REDACTED]":["x [REDACTED] y"],"n":1})");
  EXPECT_TRUE(matcher.found_in_json_text(to_json_text(Json("body: {\"k\":\"a\\\"quoted\\\"key\"}"))));
  EXPECT_FALSE(matcher.found_in_json_text(R"({"k":"sk-abc"})"));
  EXPECT_TRUE(CredentialMatcher({"", "short"}).empty());
}
