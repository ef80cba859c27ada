/*
 * Checks AWS Signature Version 4 signing against known results, first the signing step alone and
 * then the function that builds the whole header list of a request. Headers, path and query are
 * brought into canonical form and hashed into a string to sign, which an HMAC under a derived key
 * turns into the signature. One wrong byte on that way changes the final hex completely, so the
 * canonical pieces also have a test of their own. The digest and HMAC functions underneath are
 * checked last.
 */
#include "providers/aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

namespace drelvo::providers::aws {
namespace {

using namespace std::chrono;

// The empty last field means no session token, so the signer adds no x-amz-security-token header
// unless a test sets one.
const SigV4Credentials kSuiteCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", {}};
// 2015-08-30T12:36:00Z, the time of AWS's published signing suite.
const system_clock::time_point kSuiteTime = system_clock::time_point{seconds{1440938160}};
// SHA-256 of zero bytes, the payload hash of a request without a body.
const auto kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct SuiteCase {
  const char* name;
  const char* method;
  const char* path;
  const char* query;
  HeaderList headers;  // as in the request, besides host and x-amz-date
  const char* body;
  // When true, the body hash is also sent as a header, which adds a signed name and so changes the
  // signature.
  bool body_hash_header;
  const char* signature;
};

// Requests and signatures of AWS's SigV4 test suite (header-signed form,
// normalised paths).
TEST(SigV4, PublishedSuite) {
  const SuiteCase cases[] = {
      {"get-vanilla", "GET", "/", "", {}, "", false,
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"post-vanilla", "POST", "/", "", {}, "", false,
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"get-header-key-duplicate", "GET", "/", "",
       {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}}, "", false,
       "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
      {"get-header-value-order", "GET", "/", "",
       {{"My-Header1", "value4"}, {"My-Header1", "value1"}, {"My-Header1", "value3"}, {"My-Header1", "value2"}}, "",
       false, "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
      {"get-header-value-trim", "GET", "/", "", {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}, "",
       false, "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"post-header-key-sort", "POST", "/", "", {{"My-Header1", "value1"}}, "", false,
       "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
      {"post-header-value-case", "POST", "/", "", {{"My-Header1", "VALUE1"}}, "", false,
       "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
      {"get-vanilla-query-order-key-case", "GET", "/", "Param2=value2&Param1=value1", {}, "", false,
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-order-encoded", "GET", "/", "Param-3=Value3&Param=Value2&%E1%88%B4=Value1", {}, "", false,
       "371d3713e185cc334048618a97f809c9ffe339c62934c032af5a0e595648fcac"},
      {"get-vanilla-query-unreserved", "GET", "/",
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       {}, "", false, "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query", "GET", "/", "\xe1\x88\xb4=bar", {}, "", false,
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
      {"get-utf8", "GET", "/\xe1\x88\xb4", "", {}, "", false,
       "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-space-normalized", "GET", "/example space/", "", {}, "", false,
       "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
      {"get-unreserved", "GET", "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "", {}, "",
       false, "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
      {"post-vanilla-query", "POST", "/", "Param1=value1", {}, "", false,
       "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
      {"post-x-www-form-urlencoded", "POST", "/", "",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "13"}}, "Param1=value1", true,
       "d3875051da38690788ef43de4db0d8f280229d82040bfac253562e56c3f20e0b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The date header has to name the same instant as kSuiteTime, because the time is also passed
    // apart from the headers and both end up in the signature. Names are in mixed case and
    // unsorted on purpose of the cases; the signer has to normalise them.
    HeaderList headers{{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    const auto hash = core::hex_lower(core::sha256_digest(c.body));
    // Has to be added before the call, since sigv4_sign works on the list it is handed.
    if (c.body_hash_header) headers.emplace_back("X-Amz-Content-Sha256", hash);
    const auto sig = sigv4_sign(kSuiteCreds, "service", c.method, c.path, c.query, headers, hash, kSuiteTime);
    // The canonical request is printed on a mismatch because two differing signatures say nothing
    // about where the inputs differ.
    EXPECT_EQ(sig.signature, c.signature) << sig.canonical_request;
  }
}

TEST(SigV4, SessionTokenIsSigned) {
  // get-vanilla-with-session-token of the suite, through the whole signer
  // (which also signs x-amz-content-sha256, so only the canonical pieces
  // of the suite can be compared).
  auto creds = kSuiteCreds;
  creds.session_token = "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267";
  // sigv4_sign signs the headers it is given, so the token is listed by hand here as well as set
  // in the credentials. sigv4_sign_request below gets an empty list and adds the header itself.
  HeaderList headers{{"host", "example.amazonaws.com"},
                     {"x-amz-date", "20150830T123600Z"},
                     {"x-amz-security-token", *creds.session_token}};
  const auto sig = sigv4_sign(creds, "service", "GET", "/", "", headers, kEmptyHash, kSuiteTime);
  EXPECT_EQ(sig.signature, "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8");

  const auto out = sigv4_sign_request(creds, "service", "GET", "https://example.amazonaws.com/", "", {}, kSuiteTime);
  // Four signed headers in name order plus the authorization: host, x-amz-content-sha256,
  // x-amz-date and then the token at index 3.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3], (std::pair<std::string, std::string>{"x-amz-security-token", *creds.session_token}));
  EXPECT_NE(out.back().second.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
}

struct BedrockCase {
  const char* name;
  const char* url;
  // Comes from the credentials and not from the host name: the last case signs for us-west-2 while
  // talking to a loopback address.
  const char* region;
  // Without a token, x-amz-security-token must be missing from SignedHeaders, as in the first and
  // last case.
  std::optional<std::string> token;
  const char* body;
  // The caller's headers, with names and spacing as written. A value such as "  a   b  " is signed
  // as "a b".
  HeaderList headers;
  const char* authorization;
};

// Expected values from botocore's SigV4Auth (service "bedrock", the same
// clock), with the path encoded once as sent: ':' and '/' inside a model id
// or ARN are signed as %253A and %252F.
TEST(SigV4, BedrockRequestsMatchTheAwsSdk) {
  const BedrockCase cases[] = {
      {"model id with colon",
       "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse",
       "us-east-1", std::nullopt, R"({"messages":[{"role":"user","content":[{"text":"Hi"}]}]})",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20241231/us-east-1/bedrock/aws4_request, "
       "SignedHeaders=accept;content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=7b2669af53a96732c1e6fa001c4dbd4d8952f168e14169d43e42f6760144a800"},
      {"inference profile ARN, session token, untrimmed header",
       "https://bedrock-runtime.eu-west-3.amazonaws.com/model/"
       "arn%3Aaws%3Abedrock%3Aeu-west-3%3A123456789012%3Ainference-profile%2Feu.anthropic.claude-3-7-sonnet-20250219-v1%"
       "3A0/converse-stream",
       "eu-west-3", "FwoGZXIvYXdzEXAMPLETOKEN//+=", R"({"messages":[]})",
       {{"Content-Type", "application/json"}, {"X-Custom-Id", "  a   b  "}},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20241231/eu-west-3/bedrock/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-custom-id, "
       "Signature=da0fcc215ac18716f17660cd7d0109cc5b30e1c4bfa358d3fce73457a8cc1657"},
      {"explicit port, empty body", "http://127.0.0.1:8443/model/amazon.nova-pro-v1%3A0/converse", "us-west-2",
       std::nullopt, "", {{"content-type", "application/json"}},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20241231/us-west-2/bedrock/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=ea1e45d2194c67965008bf12c5fc205158df5c922b2429bc4ef1c5d3f1a46051"},
  };
  // The last second of 2024: date and time stamp name the same day.
  const auto now = system_clock::time_point{seconds{1735689599}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigV4Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.region, c.token};
    const auto out = sigv4_sign_request(creds, "bedrock", "POST", c.url, c.body, c.headers, now);
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(out.empty());
    // The authorization comes after the headers it signs and is not in their name order, so
    // callers find it at the end.
    EXPECT_EQ(out.back().first, "Authorization");
    EXPECT_EQ(out.back().second, c.authorization);
  }
}

// The signing key is kept per thread; another secret, day, region or
// service must never reuse it.
TEST(SigV4, KeptSigningKeyFollowsItsInputs) {
  // The headers, date included, stay the same for each call, so a changed signature can come only
  // from the credentials, the service or the time argument.
  const HeaderList headers{{"host", "h"}, {"x-amz-date", "20150830T123600Z"}};
  const auto sign = [&](const SigV4Credentials& creds, std::string_view service, system_clock::time_point at) {
    return sigv4_sign(creds, service, "GET", "/", "", headers, kEmptyHash, at).signature;
  };
  // Builds the expected signature from a key derived directly from its four inputs. The string to
  // sign is taken from the signer's own result, so a difference points to the key.
  const auto fresh = [&](const SigV4Credentials& creds, std::string_view service, system_clock::time_point at) {
    // The first 8 characters are the day, 20150830 for kSuiteTime. The key depends on the day and
    // not on the time of day.
    const auto stamp = sigv4_timestamp(at).substr(0, 8);
    const auto key = sigv4_signing_key(creds.secret_access_key, stamp, creds.region, service);
    const auto expected = sigv4_sign(creds, service, "GET", "/", "", headers, kEmptyHash, at);
    return core::hex_lower(core::hmac_sha256(core::digest_bytes(key), expected.string_to_sign));
  };
  // Each variant changes a single input of the key, so an input left out when deciding whether the
  // kept key still fits is caught by its own case.
  SigV4Credentials other_secret = kSuiteCreds;
  other_secret.secret_access_key += "x";
  SigV4Credentials other_region = kSuiteCreds;
  other_region.region = "eu-west-1";
  // Exactly 24 hours later the time of day is the same and only the date moves on, to 20150831.
  const auto next_day = kSuiteTime + hours(24);
  // Signing once up front means that a key is already kept when the changed inputs arrive.
  const std::string first = sign(kSuiteCreds, "service", kSuiteTime);
  const std::tuple<SigV4Credentials, const char*, system_clock::time_point> changed[] = {
      {other_secret, "service", kSuiteTime},
      {other_region, "service", kSuiteTime},
      {kSuiteCreds, "bedrock", kSuiteTime},
      {kSuiteCreds, "service", next_day},
  };
  for (const auto& [creds, service, at] : changed) {
    const auto got = sign(creds, service, at);
    EXPECT_EQ(got, fresh(creds, service, at));
    // With other_secret the string to sign stays the same, so a stale key would give exactly
    // first. Day, region and service are also part of the string to sign, so there a stale key
    // would still differ from first and only the comparison with fresh finds it.
    EXPECT_NE(got, first);
  }
  // Going back to the first inputs must give the first signature again, although other keys were
  // used in between.
  EXPECT_EQ(sign(kSuiteCreds, "service", kSuiteTime), first);
}

TEST(SigV4, HeaderListOfTheSigner) {
  const auto now = system_clock::time_point{seconds{1735689599}};
  // The caller's Host and X-Amz-Date give way to the signer's values, Accept is kept under a
  // lower-case name, and port 443 is left out of the host as the default of https.
  const auto out = sigv4_sign_request(kSuiteCreds, "bedrock", "post", "https://h.example:443/a",
                                      "x", {{"Host", "evil"}, {"X-Amz-Date", "x"}, {"Accept", "*/*"},
                                            {"AUTHORIZATION", "dropped"}}, now);
  // A caller's authorization would go out beside the signer's, whatever its case.
  const HeaderList want_head{{"accept", "*/*"},
                             {"host", "h.example"},
                             {"x-amz-content-sha256", core::hex_lower(core::sha256_digest("x"))},
                             {"x-amz-date", "20241231T235959Z"}};
  // The extra entry is the authorization. It is cut off for the comparison with want_head and
  // checked by its SignedHeaders part instead.
  ASSERT_EQ(out.size(), want_head.size() + 1);
  EXPECT_EQ(HeaderList(out.begin(), out.end() - 1), want_head);
  EXPECT_NE(out.back().second.find("SignedHeaders=accept;host;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);

  // Port 8443 is not the default of https and stays in the signed host. With no headers from the
  // caller, host sorts first, hence index 0.
  const auto port = sigv4_sign_request(kSuiteCreds, "s", "GET", "https://h.example:8443/", "", {}, now);
  EXPECT_EQ(port[0], (std::pair<std::string, std::string>{"host", "h.example:8443"}));
  // Text that is no URL is signed as the loopback host rather than failing.
  const auto junk = sigv4_sign_request(kSuiteCreds, "s", "GET", "not a url", "", {}, now);
  EXPECT_EQ(junk[0], (std::pair<std::string, std::string>{"host", "localhost"}));
}

TEST(SigV4, CanonicalPieces) {
  EXPECT_EQ(sigv4_canonical_uri(""), "/");
  // The path arrives already encoded and is encoded once more: the percent sign becomes %25, so
  // %3A turns into %253A. Slashes stay as separators.
  EXPECT_EQ(sigv4_canonical_uri("/model/a%3Ab/converse"), "/model/a%253Ab/converse");
  EXPECT_EQ(sigv4_canonical_query(""), "");
  // Pairs are sorted by name and then by value, so a=0 moves ahead of a=1. A name without an
  // equals sign gets one with an empty value.
  EXPECT_EQ(sigv4_canonical_query("b=2&a=1&a=0&c"), "a=0&a=1&b=2&c=");
  // Names are compared without case, so B and b become one line with their values joined by a
  // comma in the order given. Each value is trimmed and inner runs of spaces and tabs shrink to
  // one space.
  const auto h = sigv4_canonical_headers({{"B", " x \t y "}, {"a", "1"}, {"b", "z"}});
  EXPECT_EQ(h.lines, "a:1\nb:x y,z\n");
  EXPECT_EQ(h.signed_names, "a;b");
  // A line break inside a value counts as white space too, and a header whose value is empty or
  // blank still keeps its line.
  EXPECT_EQ(sigv4_canonical_headers({{"e", "l1\r\n  l2"}, {"c", ""}, {"d", " \t "}}).lines, "c:\nd:\ne:l1 l2\n");
  EXPECT_EQ(sigv4_timestamp(system_clock::time_point{seconds{0}}), "19700101T000000Z");
}

}  // namespace
}  // namespace drelvo::providers::aws

namespace drelvo::core {
namespace {

// RFC 4231 test cases 1 and 6 (a key longer than the block), and the
// FIPS 180-4 "abc" digest.
TEST(Digest, KnownValues) {
  EXPECT_EQ(hex_lower(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// A prepared key signs like the one-shot HMAC, message after message, for
// short and longer-than-block keys and messages across block boundaries.
TEST(Digest, PreparedHmacKeyMatchesOneShot) {
  // One key shorter than the 64-byte block of SHA-256, one exactly as long and one longer. HMAC
  // hashes only the longer one down before use.
  for (const std::string& key : {std::string(20, '\x0b'), std::string(64, 'k'), std::string(131, '\xaa')}) {
    // Prepared once for all lengths, so a call to sign that left state behind would spoil the next
    // message.
    const HmacSha256Key prepared(key);
    // SHA-256 padding needs at least 9 bytes: 55 + 9 = 64 just fills a block, while 56 spills into
    // another. 119 and 120 are the same pair one block further on.
    for (const std::size_t len : {0u, 1u, 55u, 56u, 64u, 119u, 120u, 1000u}) {
      const std::string message(len, static_cast<char>('a' + len % 26));
      EXPECT_EQ(prepared.sign(message), hmac_sha256(key, message)) << key.size() << " " << len;
    }
  }
  // Both forms could agree on a wrong result, so one is also held against the published value.
  EXPECT_EQ(hex_lower(HmacSha256Key(std::string(20, '\x0b')).sign("Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

}  // namespace
}  // namespace drelvo::core
