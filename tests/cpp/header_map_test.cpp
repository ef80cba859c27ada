#include "core/model/header_map.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "core/json/json_write.hpp"
#include "transport/response_headers.hpp"

using namespace drelvo;
using core::HeaderMap;

namespace {

std::string header_text_of(const HeaderMap& map) { return core::json_text(map); }

// A map over received headers, whose text is short enough to live inside
// the string object (so that moving it moves the bytes) or long.
HeaderMap received(bool long_text) {
  transport::ResponseHeaders headers = {{"A", "1"}, {"B", "2"}, {"a", "3"}};
  if (long_text) headers.add("X-Long", std::string(100, 'v'));
  return transport::response_header_map(std::move(headers));
}

}  // namespace

// The entries point into the map's own buffer: every way of copying and
// moving it, from a short buffer or a long one, and growing it by hand,
// must leave them pointing at its own bytes.
TEST(HeaderMap, EntriesFollowTheirBuffer) {
  const std::string long_value(100, 'v');
  const std::pair<const char*, std::function<HeaderMap(bool)>> ways[] = {
      {"copied", [](bool l) { const HeaderMap m = received(l); return HeaderMap(m); }},
      {"moved", [](bool l) { HeaderMap m = received(l); return HeaderMap(std::move(m)); }},
      {"copy-assigned", [](bool l) { const HeaderMap m = received(l); HeaderMap o{{"z", "0"}}; o = m; return o; }},
      {"move-assigned", [](bool l) { HeaderMap m = received(l); HeaderMap o{{"z", "0"}}; o = std::move(m); return o; }},
  };
  for (const bool long_text : {false, true}) {
    for (const auto& [way, make] : ways) {
      HeaderMap copy = make(long_text);
      std::string want = R"({"a":"3","b":"2")";
      if (long_text) want.append(R"(,"x-long":")").append(long_value) += '"';
      want += '}';
      ASSERT_EQ(header_text_of(copy), want) << way << (long_text ? " long" : " short");
      // Values added later, the buffer growing under the entries.
      for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        copy.insert_or_assign(std::string(1, 'k').append(n), n);
      }
      copy.insert_or_assign("a", *copy.find("b"));
      EXPECT_EQ(*copy.find("a"), "2") << way;
      EXPECT_EQ(*copy.find("k39"), "39") << way;
      EXPECT_EQ(copy.size(), (long_text ? 3u : 2u) + 40u) << way;
    }
  }
}

// Names taken from a response are lower-cased in place; the value of a
// repeated name replaces the first in its place; a value that is not
// visible text is "". Maps built by hand keep their names; equality
// ignores order.
TEST(HeaderMap, ReceivedAndBuiltByHand) {
  transport::ResponseHeaders headers = {{"Content-Type", "a/b"}, {"X-Bin", "\x01"}, {"CONTENT-type", "c/\"d\""}};
  const HeaderMap map = transport::response_header_map(std::move(headers));
  EXPECT_EQ(header_text_of(map), R"({"content-type":"c/\"d\"","x-bin":""})");
  EXPECT_EQ(map.find("Content-Type"), nullptr);

  const HeaderMap by_hand = core::StringMap<std::string>{{"X-Bin", ""}, {"content-type", "c/\"d\""}};
  EXPECT_NE(by_hand, map);
  EXPECT_EQ((HeaderMap{{"x-bin", ""}, {"content-type", "c/\"d\""}}), map);
  EXPECT_EQ(header_text_of(HeaderMap{}), "{}");
}

// Values are checked eight bytes at a time: a byte that is not visible text
// at any place, short value or long, empties it; tabs and the ends of the
// visible range keep it.
TEST(HeaderMap, ValueTextAtEveryPlace) {
  const std::pair<char, bool> cases[] = {{'\0', false}, {'\x1f', false}, {'\x7f', false}, {'\x80', false},
                                         {'\xff', false}, {'\t', true},   {' ', true},     {'~', true}};
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const auto& [c, kept] : cases) {
        std::string value(n, 'v');
        value[at] = c;
        EXPECT_EQ(transport::header_value_text(value), kept ? std::string_view(value) : std::string_view())
            << "length " << n << " at " << at << " byte " << int(c);
      }
    }
  }
}
