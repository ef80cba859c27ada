#include "providers/common/merge_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::providers::common::merge_json;

TEST(MergeJson, PatchRules) {
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  } cases[] = {
      {R"({"a":1,"temperature":0.5,"b":2,"c":3})", R"({"temperature":null})", R"({"a":1,"c":3,"b":2})"},
      {R"({"a":1,"b":2})", R"({"b":null})", R"({"a":1})"},
      {R"({"a":1})", R"({"missing":null})", R"({"a":1})"},
      {R"({"stream":true,"stream_options":{"include_usage":true}})", R"({"stream_options":{"include_usage":false}})",
       R"({"stream":true,"stream_options":{"include_usage":false}})"},
      {R"({"model":"m"})", R"({"extra":{"a":null}})", R"({"model":"m","extra":{"a":null}})"},
      {"{}", R"({"a":{"b":null}})", R"({"a":{"b":null}})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"x":null,"z":3}})", R"({"a":{"y":2,"z":3}})"},
      {R"({"a":1})", "[1,2]", "[1,2]"},
      {"[1]", R"({"a":null})", R"({"a":null})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":1,"b":1.5})", R"({"b":2})", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    auto target = parse_json_value(c.target);
    merge_json(target, parse_json_value(c.patch));
    EXPECT_EQ(to_json_text(target), c.result) << c.target << " + " << c.patch;
  }
}
