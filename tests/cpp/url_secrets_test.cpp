// A URL's secrets: its password, by the one rule every mask follows, and the
// values of its sensitive query parameters.
#include "core/redaction/url_secrets.hpp"

#include <gtest/gtest.h>

#include <utility>

using namespace drelvo::core;

TEST(UrlSecrets, RedactedInPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1/models/g:generate?alt=sse&key=AIzaSECRET#f", "https://h/v1/models/g:generate?alt=sse&key=[REDACTED]#f"},
      {"https://h/p?api_key=1&keys=2&x", "https://h/p?api_key=[REDACTED]&keys=2&x"},
      {"https://h/b?sv=1&sig=abc&X-Amz-Signature=def&X-Amz-Security-Token=t",
       "https://h/b?sv=1&sig=[REDACTED]&X-Amz-Signature=[REDACTED]&X-Amz-Security-Token=[REDACTED]"},
      {"http://user:pw@h:8/v1?key=k", "http://user:[REDACTED]@h:8/v1?key=[REDACTED]"},
      {"http://u:p@ss@h/v1", "http://u:[REDACTED]@h/v1"},
      {"http://user@h/v1", "http://user@h/v1"},
      {"http://h/v1/a:b@c", "http://h/v1/a:b@c"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(redact_url(url), redacted) << url;
}
