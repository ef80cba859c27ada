#include "providers/anthropic/block_utils.hpp"

#include <gtest/gtest.h>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::providers::anthropic;
using drelvo::core::Json;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;

TEST(AnthropicBlockUtils, CopyStopReason) {
  const Json block = parse_json_value(R"({"type":"t","stop_reason":"old"})");
  EXPECT_EQ(to_json_text(copy_stop_reason(parse_json_value(R"({"stopReason":"end_turn"})"), block)),
            R"({"type":"t","stop_reason":"end_turn"})");
  EXPECT_EQ(copy_stop_reason(parse_json_value(R"({"stopReason":null})"), block), block);
  EXPECT_EQ(copy_stop_reason(parse_json_value("{}"), block), block);
  EXPECT_EQ(copy_stop_reason(parse_json_value("[1]"), block), block);
}

TEST(AnthropicBlockUtils, ContentAndCacheControl) {
  EXPECT_EQ(content_or_empty_array(parse_json_value(R"({"content":null})")), Json());
  EXPECT_EQ(content_or_empty_array(parse_json_value("{}")), Json::array());
  EXPECT_EQ(content_or_empty_array(parse_json_value(R"("content")")), Json::array());
  EXPECT_EQ(to_json_text(with_cache_control(parse_json_value(R"({"type":"text"})"), Json{{"type", "ephemeral"}})),
            R"({"type":"text","cache_control":{"type":"ephemeral"}})");
  EXPECT_EQ(with_cache_control(Json::object(), std::nullopt), Json::object());
  EXPECT_EQ(json_member_or_null(parse_json_value("[1]"), "a"), Json());
}

TEST(AnthropicBlockUtils, StripNullMembers) {
  Json v = parse_json_value(R"({"a":null,"b":[{"c":null,"d":1},null],"e":{"f":null},"g":2})");
  strip_null_members(v);
  EXPECT_EQ(to_json_text(v), R"({"b":[{"d":1},null],"e":{},"g":2})");
}
