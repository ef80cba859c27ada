/*
 * Checks the decoding of server-sent events, from the functions for a single frame up to whole
 * streams. The helpers drain a decoder over chunks held in memory and reduce each item to one
 * string, the data of an event or the marked text of an error, so that one list can state both.
 * The decoder gathers bytes until a blank line ends a frame, then parses it, and a frame without
 * data gives no item. A frame that cannot be decoded gives an error in its place, and the frames
 * after it are still read.
 */
#include "transport/sse_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_byte_source.hpp"

using namespace drelvo;
using transport::SseDecoder;
using transport::SseError;
using transport::SseEvent;
using transport::SseItem;

namespace {

// Decodes chunks to the end, synchronously (the memory source is always
// ready).
std::vector<SseItem> sse_decode(std::vector<std::string> chunks, std::size_t max = SseDecoder::kMaxFrameSize) {
  std::deque<transport::ByteStreamItem> items;
  for (auto& c : chunks) items.emplace_back(std::move(c));
  SseDecoder decoder(test::memory_stream(std::move(items)), max);
  auto wakeup = transport::make_wakeup();
  std::vector<SseItem> out;
  for (;;) {
    auto item = decoder.poll_next(wakeup);
    // A failed EXPECT does not leave the function, so the check below has to break on a missing
    // item before anything dereferences it.
    EXPECT_TRUE(item.has_value());
    if (!item || std::holds_alternative<transport::SseEnd>(*item)) break;
    out.push_back(std::move(*item));
  }
  return out;
}

std::vector<std::string> datas(const std::vector<SseItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) {
    if (auto* e = std::get_if<SseEvent>(&i)) out.push_back(e->data);
    if (auto* e = std::get_if<SseError>(&i)) {
      // fmt_sse_error appends to the string, so the mark stays in front and keeps an error apart
      // from event data with the same words.
      std::string text = "!";
      fmt_sse_error(*e, text);
      out.push_back(text);
    }
  }
  return out;
}

// Returns the event alone. Whether the frame had a data line is told by has_data, for which
// parse_sse_frame has to be called directly.
SseEvent event(std::string_view frame) { return transport::parse_sse_frame(frame).event; }

}  // namespace

TEST(SseFrameParse, FieldsAndDataJoining) {
  struct Case {
    std::string frame;
    std::string data;
  };
  // Only one space after the colon is dropped, so two leave one. An empty first data line adds no
  // line break, but an empty last one does: "data: x\ndata:" gives x and a newline. A CR is
  // removed only in front of an LF, and field names are case-sensitive.
  const Case cases[] = {
      {"data: {\"a\":1}", "{\"a\":1}"},
      {"data:x", "x"},
      {"data:  x", " x"},
      {"data: a\ndata: b", "a\nb"},
      {"data:\ndata: x", "x"},
      {"data: x\ndata:", "x\n"},
      {"data: a\r\n", "a"},
      {"data: a\r", "a\r"},
      {"Data: no\ndata\ndata: yes", "yes"},
      {": comment\ndata: c", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(event(c.frame).data, c.data) << c.frame;

  auto e = event("event:\nid: 7\ndata: d");
  // An event field without a value gives an empty name, which differs from having no event field
  // at all.
  EXPECT_EQ(e.event, "");
  EXPECT_EQ(e.id, "7");
  EXPECT_FALSE(event("data: d").event.has_value());
  EXPECT_FALSE(transport::parse_sse_frame("event: ping").has_data);
}

TEST(SseFrameParse, RetryValues) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> retry;
  };
  // The largest unsigned 64-bit number is kept and the next one is refused. A leading plus is
  // accepted; a minus or trailing letters are not.
  const Case cases[] = {{"500", 500},       {"+7", 7},  {"-1", std::nullopt},
                        {"5s", std::nullopt}, {"", std::nullopt}, {"18446744073709551616", std::nullopt},
                        {"18446744073709551615", 18446744073709551615ULL}};
  for (const auto& c : cases) EXPECT_EQ(event("data: x\nretry: " + c.value).retry, c.retry) << c.value;
  // A bad later value clears the earlier 5 instead of leaving it in force.
  EXPECT_EQ(event("data: x\nretry: 5\nretry: bad").retry, std::nullopt);
}

TEST(SseFrameEnd, EarliestDelimiterWins) {
  using P = std::pair<std::size_t, std::size_t>;
  // The pair holds the offset where the frame ends and the length of its delimiter, so the next
  // frame starts at their sum, here 1 + 2 = 3.
  EXPECT_EQ(transport::find_sse_frame_end("a\n\nb"), (P{1, 2}));
  EXPECT_EQ(transport::find_sse_frame_end("a\r\n\r\nb\n\n"), (P{1, 4}));
  EXPECT_EQ(transport::find_sse_frame_end("a\n\nb\r\n\r\n"), (P{1, 2}));
  EXPECT_EQ(transport::find_sse_frame_end("a\r\n\r\n\n"), (P{1, 4}));
  // The two LFs start at offset 2, so the CR at offset 1 stays in the frame.
  EXPECT_EQ(transport::find_sse_frame_end("a\r\n\n"), (P{2, 2}));
  // Neither two CRs nor an LF followed by CR LF ends a frame.
  EXPECT_EQ(transport::find_sse_frame_end("a\r\rb\n\r\n"), std::nullopt);
}

// Every stream gives the same items whole, cut once or twice at every byte
// boundary, and one byte at a time.
TEST(SseDecoder, ChunkingNeverChangesTheResult) {
  // Index 6 is the byte right after "data: ". It is counted from the start of the frame, so it is
  // the same when other frames came before.
  const std::string bad1 = "!utf-8 decode error: invalid utf-8 sequence of 1 bytes from index 6";
  struct Case {
    std::string stream;
    std::vector<std::string> datas;
  };
  const Case cases[] = {
      {"data: {\"x\":1}\n\n", {"{\"x\":1}"}},
      {"data: {\"x\":1}\r\n\r\n", {"{\"x\":1}"}},
      // The first delimiter ends the frame, whichever kind it is.
      {"data: a\r\n\r\ndata: b\n\n", {"a", "b"}},
      {"data: a\n\ndata: b\r\n\r\n", {"a", "b"}},
      {"data: one\n\ndata: two\r\n\r\n", {"one", "two"}},
      {"data: one\r\ndata: two\r\n\r\n", {"one\ntwo"}},
      // The LF of the delimiter ends the line, so the CR before it stays.
      {"data: [DONE]\r\n\n", {"[DONE]\r"}},
      {"data: a\r\ndata: b\r\n\n", {"a\nb\r"}},
      {"data: x\r\r\n\r\n", {"x\r"}},
      // Blank lines, comments and data-less frames yield nothing.
      {"\n\n\n\n: hi\n\nevent: x\n\ndata: y\n\n", {"y"}},
      {"\r\n\r\nid: 1\r\n\r\ndata: z\r\n\r\n", {"z"}},
      {"data: \xC3\xA9\n\n", {"\xC3\xA9"}},
      // A last frame without its blank line is dropped silently.
      {"data: a\n\ndata: b\n", {"a"}},
      {"data: \xFFx\n\ndata: ok\n\n", {bad1, "ok"}},
      {"data: \xFF" + std::string(40, 'y') + "x\n\n", {bad1}},
      {"data: a\r\n\r\ndata: \xFF\r\n\r\n", {"a", bad1}},
      {"data: \xE2\x82(\n\n", {"!utf-8 decode error: invalid utf-8 sequence of 2 bytes from index 6"}},
      {"data: \xC3\n\n", {"!utf-8 decode error: incomplete utf-8 byte sequence from index 6"}},
  };
  for (const auto& c : cases) {
    const auto& s = c.stream;
    EXPECT_EQ(datas(sse_decode({s})), c.datas) << s;
    for (std::size_t i = 0; i <= s.size(); ++i) {
      // Starting j at i also tries empty chunks, and the cuts fall inside delimiters and
      // multi-byte characters too.
      for (std::size_t j = i; j <= s.size(); ++j) {
        ASSERT_EQ(datas(sse_decode({s.substr(0, i), s.substr(i, j - i), s.substr(j)})), c.datas)
            << s << " cut at " << i << " and " << j;
      }
    }
    std::vector<std::string> bytes;
    for (char ch : s) bytes.emplace_back(1, ch);
    EXPECT_EQ(datas(sse_decode(bytes)), c.datas) << s;
  }
}

TEST(SseDecoder, FrameSizeLimit) {
  const std::size_t max = 64;
  // The field name, colon and space take 6 bytes, so 6 + 58 = 64 meets the limit exactly. The
  // delimiter does not count towards it.
  std::string exact = "data: " + std::string(max - 6, 'a');
  std::string over = exact + "b";
  EXPECT_EQ(datas(sse_decode({exact + "\n\n"}, max)), std::vector<std::string>{exact.substr(6)});
  // When the delimiter is there, only the oversized frame is lost and the next one is read as
  // usual.
  EXPECT_EQ(datas(sse_decode({over + "\n\ndata: next\n\n"}, max)),
            (std::vector<std::string>{"!SSE frame exceeded maximum allowed size", "next"}));
  // Without a delimiter the whole buffer goes, and reading starts afresh.
  EXPECT_EQ(datas(sse_decode({std::string(max + 1, 'x'), "data: fresh\n\n"}, max)),
            (std::vector<std::string>{"!SSE frame exceeded maximum allowed size", "fresh"}));
  // The default limit is 1 MiB, and a frame of that size passes.
  std::string big = "data: " + std::string(SseDecoder::kMaxFrameSize - 6, 'z');
  auto items = sse_decode({big + "\n\n"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<SseEvent>(items[0]).data.size(), SseDecoder::kMaxFrameSize - 6);
}

TEST(SseDecoder, StreamErrorsAndWakeups) {
  std::deque<transport::ByteStreamItem> items;
  items.emplace_back(std::string("data: a\n\n"));
  items.emplace_back(core::CoreError::timeout("chunk idle timeout"));
  // The first poll finds the source not ready, while the queued items stay in place for the polls
  // after it.
  auto source = std::make_unique<test::MemoryByteSource>(std::move(items), /*stall_first=*/true);
  SseDecoder decoder(transport::ResponseByteStream(std::move(source)));
  auto wakeup = transport::make_wakeup();
  // Not ready first: nothing is made up.
  EXPECT_FALSE(decoder.poll_next(wakeup).has_value());
  EXPECT_EQ(std::get<SseEvent>(*decoder.poll_next(wakeup)).data, "a");
  EXPECT_EQ(std::get<SseError>(*decoder.poll_next(wakeup)).display(),
            "stream error: request timed out: chunk idle timeout");
  // Once the end is reached, polling again is allowed and gives the end again.
  EXPECT_TRUE(std::holds_alternative<transport::SseEnd>(*decoder.poll_next(wakeup)));
  EXPECT_TRUE(std::holds_alternative<transport::SseEnd>(*decoder.poll_next(wakeup)));
}
