#include "core/redaction/credential_matcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/redaction/url_secrets.hpp"

using namespace drelvo::core;

TEST(CredentialMatcher, CredentialsCollectedFromHeadersAndUrls) {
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
TEST(CredentialMatcher, CredentialsAreFoundInTheFormsTextGivesThem) {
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
TEST(CredentialMatcher, RedactThenCut) {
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
TEST(CredentialMatcher, ManyCopiesOfAKey) {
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
