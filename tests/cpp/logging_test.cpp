/*
 * Checks the logging layer from its text inputs to the line that reaches stderr: how filter lists
 * and level texts map a target to a level, how a line is laid out, and what a body preview hides
 * or cuts. Most cases call pure functions. The last two tests change environment variables of the
 * whole process, and the final one also installs logging, which happens once per process, so it
 * skips itself if that was already done.
 */
#include "transport/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo;
using transport::LogLevel;

TEST(Logging, FilterDirectives) {
  struct Case {
    std::string list;
    std::string target;
    std::optional<LogLevel> level;  // nothing: the list is rejected
  };
  // A name covers targets that begin with it, so "drelvo" reaches "drelvo_provider_utils::http"
  // without a "::" boundary. A bare level covers any target, a named directive overrides it, and a
  // target that nothing covers is Off. Empty items between commas are skipped, but an empty name
  // or level rejects the whole list.
  const Case cases[] = {
      {"drelvo=debug", "drelvo_provider_utils::http", LogLevel::Debug},
      {"drelvo=debug", "hyper::client", LogLevel::Off},
      {"debug", "hyper::client", LogLevel::Debug},
      {"engine=debug", "drelvo_core::generate", LogLevel::Off},
      {"drelvo=info,engine=debug", "engine::x", LogLevel::Debug},
      {"warn,drelvo_provider_utils=trace", "drelvo_provider_utils::ws", LogLevel::Trace},
      {"drelvo=trace,,", "drelvo", LogLevel::Trace},
      {"drelvo=verbose", "drelvo", std::nullopt},
      {"drelvo=", "drelvo", std::nullopt},
      {"=debug", "drelvo", std::nullopt},
  };
  for (const auto& c : cases) {
    auto filter = transport::parse_log_filter(c.list);
    // A fatal check, because the level of a rejected case is empty and must not be read below.
    ASSERT_EQ(filter.has_value(), c.level.has_value()) << c.list;
    if (filter) {
      EXPECT_EQ(transport::level_for_target(*filter, c.target), *c.level) << c.list << " " << c.target;
    }
  }
}

// A level for the module's targets, then more directives after a comma;
// the first item that is not valid is named with its place.
TEST(Logging, LevelTexts) {
  struct Case {
    std::string text;
    std::string target;
    LogLevel level;
    std::optional<std::string> bad_item;  // nothing: the text is valid
    std::size_t bad_index = 0;
  };
  // Unlike in a plain filter list, the leading level covers the module's own targets only: "info"
  // leaves "engine::x" Off. A bare level further on covers the rest, so "info,,error" gives
  // "engine::x" Error. The first item must be a level, so an empty one is a fault there, though it
  // is skipped later. Spaces are not trimmed: " x=trace" is reported as written, at index 2.
  const Case cases[] = {
      {"info", "drelvo_core::generate", LogLevel::Info, std::nullopt},
      {"DEBUG", "drelvo_core::generate", LogLevel::Debug, std::nullopt},
      {"info", "engine::x", LogLevel::Off, std::nullopt},
      {"info,engine=debug", "engine::x", LogLevel::Debug, std::nullopt},
      {"warn,drelvo_provider_utils::http=debug", "drelvo_provider_utils::http", LogLevel::Debug, std::nullopt},
      {"warn,drelvo_provider_utils::http=debug", "drelvo_core::generate", LogLevel::Warn, std::nullopt},
      {"info,,error", "engine::x", LogLevel::Error, std::nullopt},
      {"verbose", "", LogLevel::Off, "verbose", 0},
      {"engine=debug", "", LogLevel::Off, "engine=debug", 0},
      {",info", "", LogLevel::Off, "", 0},
      {"info,engine=loud", "", LogLevel::Off, "engine=loud", 1},
      {"info,engine=debug, x=trace", "", LogLevel::Off, " x=trace", 2},
  };
  for (const auto& c : cases) {
    // Both functions read the same text and must agree: a fault is reported exactly when no filter
    // comes back.
    const auto fault = core::level_text_fault(c.text);
    const auto filter = core::parse_level_text(c.text);
    const bool valid = !c.bad_item;
    ASSERT_EQ(fault.has_value(), !valid) << c.text;
    ASSERT_EQ(filter.has_value(), valid) << c.text;
    if (filter) {
      EXPECT_EQ(transport::level_for_target(*filter, c.target), c.level) << c.text << " " << c.target;
    }
    if (fault) {
      EXPECT_EQ(std::pair(fault->item, fault->index), std::pair(*c.bad_item, c.bad_index)) << c.text;
    }
  }
}

TEST(Logging, LineLayout) {
  using namespace std::chrono;
  transport::LogSpan span{"http_request", {}, nullptr};
  span.set("method", std::string_view("post"));
  span.set("attempt", std::uint64_t{0});
  // These seconds are 2025-03-01 09:30:15 UTC; the added microseconds must show as six digits.
  const auto t = system_clock::time_point(seconds(1'740'821'415)) + microseconds(123'456);
  // The level is padded to five characters, hence two spaces before WARN. Span fields stand in
  // braces in the order they were set. A value is quoted and escaped when it needs it: "two
  // words\n" has a space and a line break, while api_call stays bare.
  EXPECT_EQ(transport::format_log_line(t, LogLevel::Warn, &span, "drelvo_provider_utils::http", "retry",
                                       {{"status", std::uint64_t{503}}, {"reason", std::string_view("api_call")},
                                        {"body", std::string_view("two words\n")}},
                                       false),
            "2025-03-01T09:30:15.123456Z  WARN http_request{method=post attempt=0}: drelvo_provider_utils::http: retry "
            "status=503 reason=api_call body=\"two words\\n\"");
  // With no span and no fields those parts are simply absent; the last argument turns the colour
  // escapes on.
  auto coloured = transport::format_log_line(t, LogLevel::Error, nullptr, "t", "m", {}, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
}

TEST(Logging, BodyPreviews) {
  struct Case {
    std::string body;
    std::string preview;
  };
  // Members are judged by name, whatever the letter case and also inside arrays, and a masked
  // value becomes "***". Text that is not JSON passes through, up to 4096 bytes. In the last case
  // the three-byte character would end at byte 4097, so the cut moves back to 4094 rather than
  // leave two of its bytes.
  const Case cases[] = {
      {R"({"Authorization":"x","model":"m"})", R"({"Authorization":"***","model":"m"})"},
      // Credentials go; token counts and names that merely contain "key" stay.
      {R"({"max_tokens":5,"usage":{"input_tokens":3},"keys":[1,2],"Monkey":1,"prompt_cache_key":"c"})",
       R"({"max_tokens":5,"usage":{"input_tokens":3},"keys":[1,2],"Monkey":1,"prompt_cache_key":"c"})"},
      {R"({"key":"1","x-api-key":"2","access_token":"3","authorization_token":"4","client_secret":"5","password":"6"})",
       R"({"key":"***","x-api-key":"***","access_token":"***","authorization_token":"***","client_secret":"***","password":"***"})"},
      {R"({"secret":"s","token":"t","signature":"g","X-Auth-Token":"a","max_output_tokens":9})",
       R"({"secret":"***","token":"***","signature":"***","X-Auth-Token":"***","max_output_tokens":9})"},
      {R"([{"api_key":"1"},{"x":2}])", R"([{"api_key":"***"},{"x":2}])"},
      {"  42  ", "42"},
      {"", ""},
      {std::string(5000, 'a'), std::string(4096, 'a')},
      {std::string(4094, 'b') + "\xE2\x82\xAC", std::string(4094, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(transport::log_body_preview(c.body), c.preview) << c.body.substr(0, 40);
}

// Here the member name gives no hint, so the sent value itself is searched for and replaced,
// inside a JSON string as well as in plain text.
TEST(Logging, BodyPreviewsHideTheCredentialsTheRequestSent) {
  const std::vector<std::string> sent = {"sk-sent-0123456789"};
  EXPECT_EQ(transport::log_body_preview(R"({"error":{"message":"Incorrect API key provided: sk-sent-0123456789"}})", sent),
            R"({"error":{"message":"Incorrect API key provided: ***"}})");
  EXPECT_EQ(transport::log_body_preview("not json sk-sent-0123456789", sent), "not json ***");
}

TEST(Logging, BodySwitchIsReadLive) {
  // Only the exact text "1" turns bodies on; near misses such as "01" or "1 " leave them off.
  for (const char* off : {"true", "yes", "01", "1 ", "0"}) {
    // The last argument lets each round overwrite the value of the round before.
    setenv("DRELVO_LOG_BODY", off, 1);
    EXPECT_FALSE(transport::log_bodies_enabled()) << off;
  }
  setenv("DRELVO_LOG_BODY", "1", 1);
  EXPECT_TRUE(transport::log_bodies_enabled());
  // The answer changes with the variable within one process, which a value cached at first use
  // would not allow.
  unsetenv("DRELVO_LOG_BODY");
  EXPECT_FALSE(transport::log_bodies_enabled());
}

TEST(Logging, EnvironmentLevelWinsOverInitLogging) {
  if (transport::logging_installed()) GTEST_SKIP() << "logging was set up earlier in this process";
  // The level the other tests of this process expect: trace, no colours.
  setenv("DRELVO_LOG_LEVEL", "trace", 1);
  setenv("NO_COLOR", "1", 1);
  transport::init_logging_with_level("error");
  transport::init_logging_with_level("warn");  // no effect any more
  // The level was taken during the first init call, so removing the variable now must not lower
  // it: Trace is still enabled below although both calls asked for less.
  unsetenv("DRELVO_LOG_LEVEL");
  EXPECT_TRUE(transport::http_log().enabled(LogLevel::Trace));
  transport::LogTarget other("hyper::client");
  // The level from the environment covers the module's targets alone, so a foreign target is off
  // even for errors.
  EXPECT_FALSE(other.enabled(LogLevel::Error));
  testing::internal::CaptureStderr();
  transport::log_event(transport::http_log(), LogLevel::Debug, "request", {{"n", std::uint64_t{1}}});
  transport::log_event(other, LogLevel::Error, "hidden");
  auto out = testing::internal::GetCapturedStderr();
  // The match spans level, target and fields in one piece, which works only without colour escapes
  // between them.
  EXPECT_NE(out.find(" DEBUG drelvo_provider_utils::http: request n=1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}
