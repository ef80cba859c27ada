#include "transport/url_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/model/core_error.hpp"
#include "support/chat_support.hpp"

namespace drelvo::transport {
namespace {

using std::string_literals::operator""s;

struct UrlCase {
  std::string url;
  UrlUse road;
  std::string fault;  // empty: the URL passes
};

TEST(UrlCheck, OneTableForEveryRoad) {
  const UrlCase cases[] = {
      {"https://api.openai.com/v1", UrlUse::Http, ""},
      {"HTTP://127.0.0.1:8080/v1?api-version=1", UrlUse::Http, ""},
      {"http://[::1]:9/v1", UrlUse::Http, ""},
      {"https://user:pw@host/v1", UrlUse::Http, ""},
      {"https://h\xc3\xa9.example/v1", UrlUse::Http, ""},
      {"wss://api.openai.com/v1/realtime", UrlUse::Websocket, ""},
      {"proxy:3128", UrlUse::Proxy, ""},
      {"socks5h://u:p@proxy:1080", UrlUse::Proxy, ""},
      {"", UrlUse::Http, "the URL is empty"},
      {"", UrlUse::Proxy, "the URL is empty"},
      // curl stops at the NUL; Python's urlparse sees another host.
      {"http://127.0.0.1:18080\0@api.openai.com/v1"s, UrlUse::Http,
       "\"http://127.0.0.1:***@api.openai.com/v1\" holds the control character U+0000"},
      {"http://127.0.0.1:18080/v1\0"s, UrlUse::Http, "\"http://127.0.0.1:18080/v1\\0\" holds the control character U+0000"},
      {"ws://h/v1\r\nX: y", UrlUse::Websocket, "\"ws://h/v1\\r\\nX: y\" holds the control character U+000D"},
      {"http://h/v1\x7f", UrlUse::Http, "\"http://h/v1\\u{7f}\" holds the control character U+007F"},
      {"http://h/v1\xc2\x85", UrlUse::Http, "\"http://h/v1\xc2\x85\" holds the control character U+0085"},
      {"https://api deepseek.com/v1", UrlUse::Http, "\"https://api deepseek.com/v1\" holds a space (U+0020)"},
      {" https://h/v1", UrlUse::Http, "\" https://h/v1\" holds a space (U+0020)"},
      {"https://h/v1\xc2\xa0", UrlUse::Http, "\"https://h/v1\xc2\xa0\" holds a space (U+00A0)"},
      {"http://proxy:3128 ", UrlUse::Proxy, "\"http://proxy:3128 \" holds a space (U+0020)"},
      // The query and the fragment are not shown; the message says where the character is.
      {"https://h/v1?x=1 2", UrlUse::Http, "\"https://h/v1\" holds a space (U+0020) in its query"},
      {"https://h/v1?key=sk-1\r\n", UrlUse::Http, "\"https://h/v1\" holds the control character U+000D in its query"},
      {"https://h/v1?q=1#a b", UrlUse::Http, "\"https://h/v1\" holds a space (U+0020) in its fragment"},
      {"https://h/v1#a?b c", UrlUse::Http, "\"https://h/v1\" holds a space (U+0020) in its fragment"},
      {"https://h/v 1?x=1 2", UrlUse::Http, "\"https://h/v 1\" holds a space (U+0020)"},
      {"localhost:8080/v1", UrlUse::Http, "\"localhost:8080/v1\" is not an http or https URL"},
      {"http:/h/v1", UrlUse::Http, "\"http:/h/v1\" is not an http or https URL"},
      {"ftp://files.example/v1", UrlUse::Http, "\"ftp://files.example/v1\" is not an http or https URL"},
      {"wss://h/v1", UrlUse::Http, "\"wss://h/v1\" is not an http or https URL"},
      {"https://h/v1", UrlUse::Websocket, "\"https://h/v1\" is not a ws or wss URL"},
      {"htp://proxy:3128", UrlUse::Proxy,
       "\"htp://proxy:3128\" is not an http, https, socks4, socks4a, socks5 or socks5h proxy URL"},
      {"\"http://proxy:3128\"", UrlUse::Proxy, "\"\\\"http://proxy:3128\\\"\" does not parse as a URL (bad hostname)"},
      {"http://", UrlUse::Http, "\"http://\" names no host"},
      // curl would take "v1" for the host.
      {"https:///v1", UrlUse::Http, "\"https:///v1\" names no host"},
      {"http://?q=1", UrlUse::Http, "\"http://\" names no host"},
      {"http://h:99999/v1", UrlUse::Http,
       "\"http://h:99999/v1\" does not parse as a URL (port number was not a decimal number between 0 and 65535)"},
      // Neither the password nor the query is shown.
      {"http://user:p@ss@proxy:3128", UrlUse::Proxy,
       "\"http://user:***@proxy:3128\" does not parse as a URL (bad hostname); an '@' in a user name or password is "
       "written %40"},
      {"user:s3cret@proxy :3128", UrlUse::Proxy, "\"user:***@proxy :3128\" holds a space (U+0020)"},
      {"htp://u:s3cret@h/v1?key=sk-1", UrlUse::Http, "\"htp://u:***@h/v1\" is not an http or https URL"},
      // curl cannot decode these credentials, and would use no proxy at all.
      {"http://user:pa%0Ass@127.0.0.1:8080", UrlUse::Proxy,
       "\"http://user:***@127.0.0.1:8080\" has a password that decodes to the control character U+000A, which no "
       "request can carry"},
      {"us%0D%0Aer:pw@proxy:3128", UrlUse::Proxy,
       "\"us%0D%0Aer:***@proxy:3128\" has a user name that decodes to the control character U+000D, which no "
       "request can carry"},
      {"https://u:%00@h/v1", UrlUse::Http,
       "\"https://u:***@h/v1\" has a password that decodes to the control character U+0000, which no request can "
       "carry"},
      {"http://u%20v:p%7Fw%40x@proxy:3128", UrlUse::Proxy,
       "\"http://u%20v:***@proxy:3128\" has a password that decodes to the control character U+007F, which no "
       "request can carry"},
      {"http://u%20v:p%25w%40x%zz@proxy:3128", UrlUse::Proxy, ""},
      // curl never sends a fragment: the path added to a base URL would go.
      {"https://h/v1#x", UrlUse::Http,
       "\"https://h/v1\" has a fragment ('#' and what follows): it is never sent, and the paths added to a base URL "
       "would fall into it; write a '#' in a path as %23"},
      {"wss://h/v1#", UrlUse::Websocket,
       "\"wss://h/v1\" has a fragment ('#' and what follows): it is never sent, and the paths added to a base URL "
       "would fall into it; write a '#' in a path as %23"},
      {"http://proxy:3128/#x", UrlUse::Proxy, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_fault(c.url, c.road).value_or(""), c.fault) << c.url;
  }
}

TEST(UrlCheck, ALongUrlIsShownCutShort) {
  const std::string url = "https://h/" + std::string(9 << 20, 'a') + " ";
  const auto fault = url_fault(url, UrlUse::Http).value_or("");
  EXPECT_EQ(fault, "\"https://h/" + std::string(190, 'a') + "\"... (9437195 bytes) holds a space (U+0020)");
  // Never within a character.
  EXPECT_EQ(shown_url(std::string(199, 'a') + "\xc3\xa9" + std::string(50, 'a')),
            "\"" + std::string(199, 'a') + "\"... (251 bytes)");
}

TEST(UrlCheck, NamesTheArgument) {
  const auto e = test::error_of([] { check_url("", "base_url", UrlUse::Http); });
  EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_EQ(e.display(), "invalid argument: invalid base_url: the URL is empty");
}

}  // namespace
}  // namespace drelvo::transport
