#include "core/recording/stream_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace drelvo::core;

// A key streamed in pieces is taken out of every piece; the events stay
// JSON and the other strings stay as they were.
TEST(StreamRedaction, KeysStreamedInPieces) {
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
