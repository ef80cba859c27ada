#include "core/recording/redaction.hpp"
#include "core/recording/stream_redaction.hpp"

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

// The names this module's own records, profiles and bodies hold, judged:
// those that hold a credential beside those that only speak of one.
TEST(Redaction, NamesJudged) {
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

// Every form a credential's characters take in text or in JSON text, in
// any mix; what a JSON decoding of the result reads holds none of it.
TEST(Redaction, CredentialsAreFoundInTheFormsTextGivesThem) {
  const std::string key = "sk-abc/def+ghi";
  const CredentialMatcher matcher({key, "sk-abc/def+ghi-longer", "a\"quoted\"key", "p\xC3\xA4ss-\xF0\x9F\x98\x80-word", "tiny"});
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Incorrect API key provided: sk-abc/def+ghi.", "Incorrect API key provided: [REDACTED]."},
      // The longer credential goes whole, not in pieces.
      {"k=sk-abc/def+ghi-longer", "k=[REDACTED]"},
      // Short escapes: "/" as some servers write it, quotes.
      {R"({"message":"key sk-abc\/def+ghi","k":"a\"quoted\"key"})", R"({"message":"key [REDACTED]","k":"[REDACTED]"})"},
      // Every character escaped, in either case of hex.
      {R"({"m":"\u0073\u006B\u002D\u0061\u0062\u0063\u002F\u0064\u0065\u0066\u002B\u0067\u0068\u0069!"})",
       R"({"m":"[REDACTED]!"})"},
      {R"({"m":"\u0073\u006b\u002d\u0061\u0062\u0063\u002f\u0064\u0065\u0066\u002b\u0067\u0068\u0069"})",
       R"({"m":"[REDACTED]"})"},
      // Only "+" escaped, as .NET writes it; and a mix of every form.
      {R"({"m":"key sk-abc/def\u002Bghi."})", R"({"m":"key [REDACTED]."})"},
      {R"(sk-\u0061bc\/def\u002bgh\u0069)", "[REDACTED]"},
      // Beyond ASCII, as written and escaped (a surrogate pair for U+1F600).
      {"x p\xC3\xA4ss-\xF0\x9F\x98\x80-word", "x [REDACTED]"},
      {R"(x p\u00e4ss-\ud83d\ude00-word)", "x [REDACTED]"},
      // A backslash that starts an escape elsewhere hides nothing as written.
      {R"(C:\tsk-abc/def+ghi)", R"(C:\t[REDACTED])"},
      {R"(\\sk-abc/def+ghi)", R"(\\[REDACTED])"},
      // Near misses stay.
      {R"(sk-abc/def\u002Bgh sk-abc/def+gh1 \u0073k-abc)", R"(sk-abc/def\u002Bgh sk-abc/def+gh1 \u0073k-abc)"},
      {"tiny stays: shorter than any key", "tiny stays: shorter than any key"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(matcher.redact(text), c.in != c.out) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(matcher.found(c.in), c.in != c.out) << c.in;
    // Inside a recording line, each form is found in its string.
    EXPECT_EQ(matcher.found_in_json_text(to_json_text(Json(c.in))), c.in != c.out) << c.in;
  }
  Json value = parse_json_value(R"({"sk-abc/def+ghi":["x sk-abc/def\\u002bghi y"],"n":1})");
  matcher.redact(value);
  EXPECT_EQ(to_json_text(value), R"({"[REDACTED]":["x [REDACTED] y"],"n":1})");
  EXPECT_FALSE(matcher.found_in_json_text(R"({"k":"sk-abc"})"));
  EXPECT_TRUE(CredentialMatcher({"", "short"}).empty());
}

// Redaction comes before a cut, and a cut through a key keeps none of it.
TEST(Redaction, RedactThenCut) {
  const CredentialMatcher matcher({"sk-abcdefgh"});
  struct Case {
    std::string in;
    std::size_t limit;
    bool cut_before;
    std::string out;
    bool cut;
  };
  const Case cases[] = {
      // The key straddles the limit: nothing of it is kept, nor half a replacement.
      {"0123sk-abcdefgh tail", 8, false, "0123", true},
      {"0123sk-abcdefgh tail", 14, false, "0123[REDACTED]", true},
      {"0123 sk-abcdefgh", 30, false, "0123 [REDACTED]", false},
      // A text that was cut before ends with the key's beginning: that goes too.
      {"0123 sk-abcd", 30, true, "0123 [REDACTED]", true},
      {R"(0123 \u0073k-a)", 30, true, "0123 [REDACTED]", true},
      {"0123 sk-abcx", 30, true, "0123 sk-abcx", true},
      {"0123 \xC3\xA9", 6, false, "0123 ", true},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(redact_then_cut(text, matcher, c.limit, c.cut_before), c.cut) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Linear in the text: many copies of a key, and many near misses.
TEST(Redaction, ManyCopiesOfAKey) {
  const std::string key = "sk-proj-0123456789abcdef";
  const CredentialMatcher matcher({key});
  std::string copies;
  for (int i = 0; i < 111'111; ++i) copies += key;
  EXPECT_TRUE(matcher.redact(copies));
  EXPECT_EQ(copies.size(), 111'111 * kRedacted.size());
  std::string misses;
  for (int i = 0; i < 111'111; ++i) misses += key.substr(0, key.size() - 1) + "\\u0073k-";
  EXPECT_FALSE(matcher.redact(misses));
  std::string runs(1'000'000, 's');
  EXPECT_FALSE(CredentialMatcher({std::string(1000, 's') + "k"}).redact(runs));
}

// A key streamed in pieces is taken out of every piece; the events stay
// JSON and the other strings stay as they were.
TEST(Redaction, KeysStreamedInPieces) {
  const CredentialMatcher matcher({"sk-abcdefgh"});
  const auto event = [](const char* delta) {
    return std::string(R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":")") + delta + "\"}}]}\n\n";
  };
  struct Case {
    std::string in;
    bool cut;
    std::string out;
  };
  const Case cases[] = {
      {event("key: sk-ab") + event("cdefgh!") + "data: [DONE]\n\n", false,
       event("key: [REDACTED]") + event("!") + "data: [DONE]\n\n"},
      // Across three pieces, one escaped character split from the rest.
      {event("sk-") + event("abc\\u0064") + event("efgh"), false, event("[REDACTED]") + event("") + event("")},
      // Cut short after the key's beginning; a place that ended before the
      // last event is left as it is.
      {event("x sk-abc"), true, event("x [REDACTED]")},
      {R"(data: {"role":"ends sk"})" "\n\n" + event("x sk-abc"), true,
       R"(data: {"role":"ends sk"})" "\n\n" + event("x [REDACTED]")},
      {"event: x\r\n" + event("nothing") + event("here"), false, "event: x\r\n" + event("nothing") + event("here")},
  };
  for (const auto& c : cases) {
    std::string body = c.in;
    EXPECT_EQ(redact_joined_event_text(body, matcher, c.cut), c.in != c.out) << c.in;
    EXPECT_EQ(body, c.out) << c.in;
  }
}
