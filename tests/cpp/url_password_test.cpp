// One rule finds a URL's password for every mask: the transport's "***"
// (messages, logs), the recorder's redaction and the credentials looked for
// by value.
#include "core/text/url_password.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/redaction/url_secrets.hpp"
#include "transport/url.hpp"

namespace drelvo {
namespace {

TEST(UrlPassword, OneRuleForEveryMask) {
  struct Case {
    std::string url;
    std::string password;  // empty: none
  };
  const Case cases[] = {
      {"http://user:pw-secret@h:8/v1?key=k", "pw-secret"},
      {"http://u:p@ss-word@h/v1", "p@ss-word"},
      // Unencoded '/', '?' and '#' stay inside the password, whether curl
      // would read the URL or not.
      {"https://user:123/secret@host/v1", "123/secret"},
      {"https://user:pa?ss#word@host/v1", "pa?ss#word"},
      // Text without a scheme, as a proxy is written.
      {"user:s3cret-pw@proxy:3128", "s3cret-pw"},
      {"http://user@h/v1", ""},
      {"http://h/v1/a:b@c", ""},
      {"https://h/p?e=a@b", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto span = core::url_password_span(c.url);
    EXPECT_EQ(span ? c.url.substr(span->begin, span->end - span->begin) : "", c.password);
    if (c.password.empty()) {
      EXPECT_EQ(transport::mask_url_password(c.url), c.url);
      continue;
    }
    const auto at = c.url.find(c.password);
    const std::string before = c.url.substr(0, at), after = c.url.substr(at + c.password.size());
    EXPECT_EQ(transport::mask_url_password(c.url), before + "***" + after);
    EXPECT_EQ(transport::url_for_log(c.url).find(c.password), std::string::npos);
    EXPECT_TRUE(core::redact_url(c.url).starts_with(before + "[REDACTED]")) << core::redact_url(c.url);
    std::vector<std::string> found;
    core::add_url_credentials(found, c.url);
    EXPECT_NE(std::find(found.begin(), found.end(), c.password), found.end());
  }
}

}  // namespace
}  // namespace drelvo
