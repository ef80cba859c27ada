#include "transport/event_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/event_stream_frames.hpp"

namespace drelvo::transport {
namespace {

using Kind = EventStreamError::Kind;
using test::event;
using test::frame;
using test::header;
using test::put16;
using test::put32;
using test::str_header;

std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct Decoded {
  std::vector<std::vector<std::pair<std::string, std::string>>> headers;
  std::vector<std::string> payloads;
  std::optional<Kind> error;
  bool operator==(const Decoded&) const = default;
};

// Feeds `bytes` in chunks cut at `cuts` and decodes to the end.
Decoded decode(const std::string& bytes, const std::vector<std::size_t>& cuts = {}) {
  EventStreamDecoder d;
  Decoded out;
  std::size_t at = 0;
  auto drain = [&] {
    EventStreamFrameView f;
    while (d.next(f) == EventStreamDecoder::Status::Frame) {
      out.headers.emplace_back();
      for (auto [n, v] : *f.headers) out.headers.back().emplace_back(n, v);
      out.payloads.emplace_back(f.payload);
    }
  };
  for (std::size_t cut : cuts) {
    d.feed(std::string_view(bytes).substr(at, cut - at));
    at = cut;
    drain();
  }
  d.feed(std::string_view(bytes).substr(at));
  drain();
  if (auto e = d.finish()) out.error = e->kind;
  return out;
}

// The "all_headers" positive vector of the AWS SDKs' event-stream suite,
// built from its decoded form (every header type); its lengths and prelude
// checksum are the published ones.
TEST(EventStreamDecoder, PublishedAllHeadersVector) {
  std::string int32, i16, i64, ts;
  put32(int32, 40972);
  put16(i16, 42);
  put32(i64, 0);
  put32(i64, 42424242);
  put32(ts, 0);
  put32(ts, 8675309);
  std::string bytes;
  put16(bytes, 20);
  bytes += "I'm a little teapot!";
  std::string uuid;
  for (int i = 0; i < 16; ++i) uuid += static_cast<char>(i);
  const auto headers = header("event-type", 4, int32) + str_header("content-type", "application/json") +
                       header("bool false", 1, "") + header("bool true", 0, "") + header("byte", 2, "\xcf") +
                       header("byte buf", 6, bytes) + header("timestamp", 8, ts) + header("int16", 3, i16) +
                       header("int64", 5, i64) + header("uuid", 9, uuid);
  const auto msg = frame(headers, "{'foo':'bar'}");
  ASSERT_EQ(msg.size(), 204u);
  EXPECT_EQ(get32(msg, 4), 175u);
  EXPECT_EQ(get32(msg, 8), 263087306u);

  const auto got = decode(msg);
  EXPECT_FALSE(got.error);
  ASSERT_EQ(got.payloads.size(), 1u);
  EXPECT_EQ(got.payloads[0], "{'foo':'bar'}");
  // Only string headers are kept; the others are read past.
  EXPECT_EQ(got.headers[0], (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"}}));
}

TEST(EventStreamDecoder, HeaderAccessors) {
  const auto msg = frame(str_header(":message-type", "exception") + str_header(":exception-type", "x") +
                             str_header(":exception-type", "throttlingException"),
                         R"({"message":"slow down"})");
  EventStreamDecoder d;
  d.feed(msg);
  EventStreamFrameView f;
  ASSERT_EQ(d.next(f), EventStreamDecoder::Status::Frame);
  EXPECT_EQ(f.message_type(), "exception");
  EXPECT_EQ(f.event_type(), "");
  EXPECT_EQ(f.header(":exception-type"), "throttlingException");  // the last one wins
  EXPECT_EQ(f.header(":Exception-Type"), std::nullopt);
  EXPECT_EQ(d.next(f), EventStreamDecoder::Status::NeedMore);
  EXPECT_EQ(d.finish(), std::nullopt);
}

TEST(EventStreamDecoder, EmptyFrameAndNoHeaders) {
  const auto got = decode(frame("", "") + frame("", "body"));
  EXPECT_EQ(got.payloads, (std::vector<std::string>{"", "body"}));
  EXPECT_FALSE(got.error);
}

// Damaged or impossible frames after one good frame: the good frame comes
// out, then the error.
TEST(EventStreamDecoder, DamagedFrames) {
  const auto good = event("messageStart", R"({"role":"assistant"})");
  auto with_prelude = [](std::uint32_t total, std::uint32_t headers_len) {
    std::string out;
    put32(out, total);
    put32(out, headers_len);
    put32(out, crc32_ieee(out));
    return out;
  };
  auto flip = [&](std::size_t at) {
    auto s = good;
    s[at] ^= 0x10;
    return s;
  };
  struct Case {
    const char* name;
    std::string tail;
    Kind kind;
  } cases[] = {
      {"prelude crc", flip(9), Kind::PreludeCrc},
      {"length field", flip(2), Kind::PreludeCrc},
      {"payload byte", flip(good.size() - 6), Kind::MessageCrc},
      {"message crc", flip(good.size() - 1), Kind::MessageCrc},
      {"total below 16", with_prelude(15, 0) + std::string(3, '\0'), Kind::TotalLength},
      {"total zero", with_prelude(0, 0) + std::string(4, '\0'), Kind::TotalLength},
      {"headers beyond frame", with_prelude(20, 5), Kind::HeadersLength},
      {"headers above limit", with_prelude(16 + 200'000, 200'000), Kind::HeadersLength},
      {"payload above limit", with_prelude(16 + 25 * 1024 * 1024, 0), Kind::PayloadLength},
      {"lengths at 4 GiB", with_prelude(0xffffffffu, 0xfffffff0u), Kind::HeadersLength},
      {"cut short", good.substr(0, good.size() - 1), Kind::Truncated},
      {"prelude cut short", good.substr(0, 11), Kind::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode(good + c.tail);
    EXPECT_EQ(got.payloads, (std::vector<std::string>{R"({"role":"assistant"})"}));
    EXPECT_EQ(got.error, c.kind);
  }
}

// A header block that cannot be read costs the frame its headers, not the
// stream: the frame (its checksums hold) and the frames after it come out.
TEST(EventStreamDecoder, UnreadableHeadersAreDropped) {
  const auto good = event("messageStart", R"({"role":"assistant"})");
  const std::string type = str_header(":message-type", "event");
  const struct {
    const char* name;
    std::string headers;
  } cases[] = {
      {"unknown header type", type + header("x", 10, "")},
      {"name past block", type + std::string(1, '\x05') + "ab"},
      {"string past block", type + header("n", 7, std::string("\x00\x09", 2) + "abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode(good + frame(c.headers, "kept") + good);
    EXPECT_FALSE(got.error);
    ASSERT_EQ(got.payloads, (std::vector<std::string>{R"({"role":"assistant"})", "kept", R"({"role":"assistant"})"}));
    EXPECT_TRUE(got.headers[1].empty());
    EXPECT_EQ(got.headers[2], got.headers[0]);
  }
}

TEST(EventStreamDecoder, ErrorIsSticky) {
  EventStreamDecoder d;
  std::string bad = event("a", "{}");
  bad[9] ^= 1;
  d.feed(bad);
  EventStreamFrameView f;
  EXPECT_EQ(d.next(f), EventStreamDecoder::Status::Error);
  d.feed(event("b", "{}"));
  EXPECT_EQ(d.next(f), EventStreamDecoder::Status::Error);
  EXPECT_EQ(d.error().kind, Kind::PreludeCrc);
  EXPECT_FALSE(d.error().message.empty());
}

// A ConverseStream-shaped answer gives the same frames however it is cut.
TEST(EventStreamDecoder, SplitAtEveryByteBoundary) {
  const std::string stream =
      event("messageStart", R"({"p":"abcd","role":"assistant"})") +
      event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"},"p":"ab"})") +
      event("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"lo \u00e9"},"p":"a"})") +
      event("contentBlockStop", R"({"contentBlockIndex":0})") + event("messageStop", R"({"stopReason":"end_turn"})") +
      event("metadata", R"({"usage":{"inputTokens":5,"outputTokens":2,"totalTokens":7},"metrics":{"latencyMs":9}})");
  const auto whole = decode(stream);
  ASSERT_EQ(whole.payloads.size(), 6u);
  EXPECT_FALSE(whole.error);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(decode(stream, {cut}), whole) << "cut at " << cut;
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  EXPECT_EQ(decode(stream, every), whole);
}

}  // namespace
}  // namespace drelvo::transport
