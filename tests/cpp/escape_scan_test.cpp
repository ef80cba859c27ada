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

namespace {

// A string's JSON text, written a byte at a time by the rules: the model
// the writer's scan is checked against.
std::string escaped_by_model(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Every byte value at every offset of texts from one byte to past two
// blocks, alone or with a second escape after it, so that it meets each
// stage of the scan (sixteen bytes, eight, the overlapping last block, one
// by one); bytes above 0x7f, which a signed test would take for control
// characters, pass as they are.
TEST(EscapeScan, WriterMatchesTheByteModel) {
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (int c = 0; c < 256; ++c) {
        for (const bool second : {false, true}) {
          std::string text(n, 'x');
          text[at] = static_cast<char>(c);
          if (second) text += "\xc3\xa9\"z";
          std::string out;
          append_json_string(out, text);
          ASSERT_EQ(out, escaped_by_model(text)) << "length " << n << " at " << at << " byte " << c;
        }
      }
    }
  }
  std::string out;
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}
