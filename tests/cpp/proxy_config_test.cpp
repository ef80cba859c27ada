#include "core/config/proxy_config.hpp"

#include <gtest/gtest.h>

#include "read_failure.hpp"

using namespace drelvo::core;

TEST(ProxyConfig, ReadsMembersAsGiven) {
  EXPECT_EQ(parse_proxy_config(R"({"no_proxy":"localhost,.internal"})"),
            (ProxyConfig{std::nullopt, std::nullopt, std::nullopt, "localhost,.internal"}));
  EXPECT_EQ(parse_proxy_config(R"(["http://a:1","",null,null])"),
            (ProxyConfig{"http://a:1", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_proxy_config(R"({"all_url":"not a url"})"),
            (ProxyConfig{std::nullopt, std::nullopt, "not a url", std::nullopt}));
}

TEST(ProxyConfig, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[null,null,null]", "invalid length 3, expected struct ProxyConfig with 4 elements at line 1 column 16"},
      {"[null,null,null,null,null]", "trailing characters at line 1 column 22"},
      {R"({"http_url":"a","http_url":"b"})", "duplicate field `http_url` at line 1 column 26"},
      {R"("http://proxy")", "invalid type: string \"http://proxy\", expected struct ProxyConfig at line 1 column 14"},
      {R"({"htp_url":"http://proxy"})",
       "unknown field `htp_url`, expected one of `http_url`, `https_url`, `all_url`, `no_proxy` at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_proxy_config, c.text), c.error) << c.text;
}
