// The scan for the bytes JSON strings treat apart, at every offset and in
// every stage of it (sixteen bytes, eight, the overlapping last block, one by
// one), directly and through the writer and the reader that use it.
#include "core/json/escape_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

// A record without fields: every member is skipped.
struct Skipping {};
constexpr RecordInfo kSkipping{"struct Skipping", {}};
void read_json(JsonReader& r, Skipping& s) { read_record(r, &s, kSkipping); }

template <class T>
std::string read_error(std::string_view text) {
  try {
    read_document<T>(text);
  } catch (const JsonReadError& e) {
    return e.display();
  }
  return "ok";
}

}  // namespace

// Each scan stops at the first of its bytes wherever it stands, and not at
// the bytes beside them (0x1f and 0x20, 0x7f and 0x80, the neighbours of the
// quote and the backslash), nor at any byte past the text it is given.
TEST(EscapeScan, FirstStopAtEveryOffset) {
  struct Byte {
    char c;
    bool escape;     // a string escapes it
    bool non_ascii;  // from 0x80
  };
  const Byte bytes[] = {{'"', true, false},   {'\\', true, false},  {'\0', true, false},  {'\n', true, false},
                        {'\x1f', true, false}, {' ', false, false},  {'!', false, false},  {'#', false, false},
                        {'[', false, false},  {']', false, false},  {'\x7f', false, false}, {'\x80', false, true},
                        {'\xc3', false, true}, {'\xff', false, true}};
  const std::string past(16, '"');
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string clean = std::string(n, 'a') + past;
    ASSERT_EQ(find_escape(clean.data(), n), n) << "length " << n;
    ASSERT_EQ(find_escape_or_non_ascii(clean.data(), n), n) << "length " << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const bool later_quote : {false, true}) {
        for (const auto& b : bytes) {
          std::string text = clean;
          text[at] = b.c;
          std::size_t after = n;
          if (later_quote && at + 1 < n) text[after = n - 1] = '"';
          const auto shown = [&] { return "length " + std::to_string(n) + " at " + std::to_string(at) + " byte " + std::to_string(static_cast<unsigned char>(b.c)); };
          ASSERT_EQ(find_escape(text.data(), n), b.escape ? at : after) << shown();
          ASSERT_EQ(find_escape_or_non_ascii(text.data(), n), b.escape || b.non_ascii ? at : after) << shown();
        }
      }
    }
  }
}

// The string scan takes several bytes at once: whatever ends it must be
// found at any offset, and the bytes next to the ones that end it must not.
TEST(EscapeScan, ReaderStringsStopWhereverTheirEndStands) {
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string lead(k, 'a');
    const std::string column = std::to_string(k + 2);
    struct Case {
      std::string inner;  // after the lead, up to the closing quote
      std::string value;  // the string read, or the error
    } cases[] = {
        {"", lead},
        {"!#[]\x7f ~b", lead + "!#[]\x7f ~b"},
        {"\\n\\\"b", lead + "\n\"b"},
        {"caf\xc3\xa9", lead + "caf\xc3\xa9"},
        {"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
        {"\xff\"", "invalid unicode code point at line 1 column " + column},
    };
    for (const auto& c : cases) {
      const std::string text = "[\"" + lead + c.inner + "\"]";
      const std::string shown = "offset " + std::to_string(k) + ": " + text;
      std::string got;
      try {
        got = parse_json_value(text.substr(1, text.size() - 2)).get<std::string>();
      } catch (const JsonReadError& e) {
        got = e.display();
      }
      EXPECT_EQ(got, c.value) << shown;
      // Skipped, the same text passes or fails alike.
      const bool skipped = read_error<Skipping>("{\"x\":" + text + "}") == "ok";
      EXPECT_EQ(skipped, got == c.value && c.value.find(" at line ") == std::string::npos) << shown;
    }
  }
}

// Text shorter than a block is checked a word, then a byte, at a time.
TEST(EscapeScan, WriterShortStringEscapesAtEveryOffset) {
  const std::pair<char, std::string_view> cases[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\u0000"}, {'\x1f', "\\u001f"},
      {'\n', "\\n"}, {'\x7f', "\x7f"}, {'\x80', "\x80"}, {' ', " "}};
  for (std::size_t n = 1; n <= 9; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const auto& [c, want_c] : cases) {
        std::string text(n, 'x');
        text[at] = c;
        std::string out = "[";
        append_json_string(out, text);
        const std::string want = "[\"" + std::string(at, 'x') + std::string(want_c) + std::string(n - 1 - at, 'x') + "\"";
        ASSERT_EQ(out, want) << "length " << n << " at " << at << " byte " << int(c);
      }
    }
  }
  std::string out;
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

// Long text is scanned a block at a time: every byte value, at every offset
// within and across the blocks, is escaped as on its own.
TEST(EscapeScan, WriterStringEscapesAtEveryOffset) {
  const auto escaped = [](unsigned char c) -> std::string {
    std::string one;
    append_json_string(one, std::string(1, static_cast<char>(c)));
    one.pop_back();
    one.erase(0, 1);
    return one;
  };
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(c);
      text += "\xc3\xa9z";
      std::string out;
      append_json_string(out, text);
      std::string want = "\"";
      want.append(at, 'a').append(escaped(static_cast<unsigned char>(c))).append(18 - at, 'a');
      want += "\xc3\xa9z\"";
      ASSERT_EQ(out, want) << "byte " << c << " at " << at;
    }
  }
}

// Text is scanned sixteen bytes, then eight, then one at a time: a byte met
// in any of those stages, and bytes above 0x7f that a signed test would
// take for control characters, are handled alike.
TEST(EscapeScan, WriterEscapesFoundInEveryStageOfTheScan) {
  const std::pair<char, std::string_view> cases[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\x1f', "\\u001f"}, {'\x20', " "}, {'\x7f', "\x7f"}, {'\x80', "\x80"}, {'\xff', "\xff"}};
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const auto& [c, want_c] : cases) {
        std::string text(n, 'x');
        text[at] = c;
        std::string out;
        append_json_string(out, text);
        std::string want = "\"";
        want.append(at, 'x').append(want_c).append(n - 1 - at, 'x') += '"';
        ASSERT_EQ(out, want) << "length " << n << " at " << at << " byte " << int(c);
      }
    }
  }
}
