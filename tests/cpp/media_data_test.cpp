/*
 * Checks the small readers that turn service answers and call arguments into floats, bytes,
 * integers and strings. Most report unusable input as an empty optional or a null pointer;
 * decoding a Base64 argument throws a CoreError instead.
 */
#include "providers/common/media_data.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"

using namespace drelvo::providers::common;
using drelvo::core::Json;
using drelvo::core::parse_json_value;

TEST(MediaData, EmbeddingFloatsAreNumbersWithinTheFloatRangeOrNothing) {
  // The large integer rounds to the nearest float, 2^64, and 1e-50 underflows to zero; neither
  // counts as out of range.
  EXPECT_EQ(embedding_floats(parse_json_value(R"([0.5, 1, -2, 18446744073709551615, 1e-50])")),
            (std::vector<float>{0.5f, 1.0f, -2.0f, 18446744073709551615.0f, 0.0f}));
  EXPECT_EQ(embedding_floats(parse_json_value("[]")), std::vector<float>{});
  // One bad element rejects the whole list. The largest float is about 3.4028235e38, so 1e39 and
  // -3.5e38 are too large.
  for (const char* bad : {R"([0.5, "x"])", "[3, null]", "[[1]]", "[true]", "[1e39]", "[-3.5e38]", "{}", "5"}) {
    EXPECT_EQ(embedding_floats(parse_json_value(bad)), std::nullopt) << bad;
  }
  // Not a NaN, not an infinity: 1.5 and -1.0, then a NaN and an infinity.
  EXPECT_EQ(decode_le_f32_base64("AADAPwAAgL8="), (std::vector<float>{1.5f, -1.0f}));
  EXPECT_EQ(decode_le_f32_base64("AADAfw=="), std::nullopt);
  EXPECT_EQ(decode_le_f32_base64("AACAfw=="), std::nullopt);
  const std::uint8_t bytes[] = {0, 0, 0xc0, 0x3f, 0, 0, 0x80, 0xbf};  // 1.5, -1.0
  EXPECT_EQ(decode_le_f32_bytes(bytes), (std::vector<float>{1.5f, -1.0f}));
}

TEST(MediaData, Base64ArgumentsAndEntries) {
  EXPECT_EQ(decode_base64_argument("AQID"), (std::vector<std::uint8_t>{1, 2, 3}));
  // A missing padding sign, a character outside the alphabet, and padding after a complete group.
  for (const char* bad : {"AQI", "A@ID", "AQID="}) {
    try {
      decode_base64_argument(bad);
      ADD_FAILURE() << bad;
    } catch (const drelvo::core::CoreError& e) {
      EXPECT_EQ(e.kind(), drelvo::core::CoreErrorKind::InvalidArgument);
      // A search limited to position 0 tests for a prefix.
      EXPECT_EQ(e.text().rfind("invalid base64: ", 0), 0u);
    }
  }
  const drelvo::core::StringMap<Json> options{{"openai", parse_json_value(R"({"a": 1})")}, {"google", Json(5)}};
  EXPECT_NE(provider_entry_object(options, "openai"), nullptr);
  // The entry exists but is a number, not an object, so it counts as absent.
  EXPECT_EQ(provider_entry_object(options, "google"), nullptr);
  EXPECT_EQ(provider_entry_object(std::nullopt, "openai"), nullptr);
  EXPECT_EQ(non_negative_integer(nullptr), std::nullopt);
  // A fraction part disqualifies even a whole number such as 1.0.
  for (const char* no : {"-1", "1.0", "\"1\"", "true"}) {
    const Json v = parse_json_value(no);
    EXPECT_EQ(non_negative_integer(&v), std::nullopt) << no;
  }
  // Entries without the member, or with a value that is not a string, are skipped without failing
  // the list.
  EXPECT_EQ(collect_string_members(parse_json_value(R"([{"k": "a"}, {"j": "b"}, {"k": 1}, 3, {"k": "c"}])"), "k"),
            (std::vector<std::string>{"a", "c"}));
}
