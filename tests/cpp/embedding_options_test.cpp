#include "core/media/embedding_options.hpp"

#include "core/json/json_read.hpp"

#include <gtest/gtest.h>

#include "read_failure.hpp"

using namespace drelvo::core;

TEST(EmbeddingOptions, ReadsValuesInOrder) {
  EXPECT_EQ(parse_embedding_call_options(R"({"values":["b","a",""]})").values,
            (std::vector<std::string>{"b", "a", ""}));
  EXPECT_EQ(parse_string_list(R"( ["x", "y"] )"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(parse_string_list("[]"), std::vector<std::string>{});
}

TEST(EmbeddingOptions, ReadingErrors) {
  EXPECT_EQ(read_failure(parse_embedding_call_options, R"({"headers":{}})"), "missing field `values` at line 1 column 14");
  EXPECT_EQ(read_failure(parse_embedding_call_options, "[[]]"),
            "invalid length 1, expected struct EmbeddingCallOptions with 4 elements at line 1 column 4");
  EXPECT_EQ(read_failure(parse_string_list, R"(["x",1])"), "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(read_failure(parse_string_list, R"({"values":[]})"), "invalid type: map, expected a sequence at line 1 column 1");
}
