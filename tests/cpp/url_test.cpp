#include "transport/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace drelvo::transport {
namespace {

// parse_url reads plain URLs itself: whatever it reads must be what curl
// reads, and whatever it leaves to curl must come out as curl has it.
TEST(Url, ParseMatchesCurl) {
  const char* const urls[] = {
      "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse",
      "http://127.0.0.1:8443/model/amazon.nova-pro-v1%3A0/converse",
      "https://h.example:443/a",
      "https://example.amazonaws.com/",
      "https://example.amazonaws.com/?b=2&a=1&a=0&c",
      "https://example.amazonaws.com/a?x=1?y",
      "https://example.amazonaws.com/a?",
      "https://host.example/a%2fb/c%3a~d!$&'()*+,;=:@",
      "https://host.example",
      "https://host.example?q=1",
      "HTTPS://Host.Example/A",
      "https://host.example/a/./b/../c",
      "https://host.example/a/%2e%2E/b",
      "https://host.example/a//b",
      "https://host.example/a b",
      "https://host.example/a#frag",
      "https://host.example/a%zz",
      "https://host.example/caf\xc3\xa9",
      "https://user:pw@host.example/a",
      "https://[::1]:8080/a",
      "http://127.1/a",
      "http://0x7f.0.0.1/a",
      "http://0177.0.0.1/a",
      "http://1.2.3.4/a",
      "http://abc.def/a",
      "http://host.example./a",
      "https://host.example:0443/a",
      "https://host.example:65536/a",
      "https://host.example:/a",
      "ftp://host.example/a",
      "not a url",
  };
  for (const char* url : urls) {
    const auto ours = parse_url(url);
    const auto curls = parse_url_by_curl(url);
    ASSERT_EQ(ours.has_value(), curls.has_value()) << url;
    if (!ours) continue;
    EXPECT_EQ(ours->scheme, curls->scheme) << url;
    EXPECT_EQ(ours->host, curls->host) << url;
    EXPECT_EQ(ours->port, curls->port) << url;
    EXPECT_EQ(ours->path, curls->path) << url;
    EXPECT_EQ(ours->query, curls->query) << url;
    EXPECT_EQ(ours->user, curls->user) << url;
    EXPECT_EQ(ours->password, curls->password) << url;
  }
}

}  // namespace
}  // namespace drelvo::transport
