#include "providers/common/tool_schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"

using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;
using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::providers::common::require_object_input_schema;
using drelvo::providers::common::inline_root_ref;

TEST(ToolSchema, InlinesARootReference) {
  const struct {
    const char* in;
    const char* out;  // null: unchanged
  } cases[] = {
      // A self-referencing model: the definition at the root, "$defs" kept for the recursion.
      {R"({"$defs":{"C":{"type":"object","properties":{"r":{"type":"array","items":{"$ref":"#/$defs/C"}}}}},)"
       R"("$ref":"#/$defs/C"})",
       R"({"type":"object","properties":{"r":{"type":"array","items":{"$ref":"#/$defs/C"}}},)"
       R"("$defs":{"C":{"type":"object","properties":{"r":{"type":"array","items":{"$ref":"#/$defs/C"}}}}}})"},
      // The root's own members win over the definition's.
      {R"({"$defs":{"C":{"type":"object","title":"C"}},"$ref":"#/$defs/C","title":"Root"})",
       R"({"type":"object","title":"Root","$defs":{"C":{"type":"object","title":"C"}}})"},
      // References in a loop stop after a few steps.
      {R"({"$defs":{"A":{"$ref":"#/$defs/B"},"B":{"$ref":"#/$defs/A"}},"$ref":"#/$defs/A"})",
       R"({"$defs":{"A":{"$ref":"#/$defs/B"},"B":{"$ref":"#/$defs/A"}},"$ref":"#/$defs/A"})"},
      {R"({"$ref":"#/$defs/Gone"})", nullptr},
      {R"({"$ref":"#"})", nullptr},
      {R"({"type":"object","properties":{"a":{"$ref":"#/$defs/A"}}})", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json_text(inline_root_ref(parse_json_value(c.in))), c.out ? c.out : to_json_text(parse_json_value(c.in)))
        << c.in;
}

TEST(ToolSchema, ObjectRootsOnlyWhereTheServiceSaysSo) {
  for (const char* fine : {R"({"type":"object"})", "{}", R"({"properties":{"a":{"type":"string"}}})"})
    EXPECT_NO_THROW(require_object_input_schema(parse_json_value(fine), "record", "Anthropic")) << fine;
  const struct {
    const char* schema;
    const char* found;
  } refused[] = {
      {R"({"type":"array","items":{"type":"string"}})", R"(its root has "type": "array")"},
      {R"({"type":["object","null"]})", R"(its root has "type": ["object","null"])"},
      {R"({"anyOf":[{"type":"object"}]})", R"(its root is "anyOf" without "type": "object")"},
      {"true", "it is true"},
  };
  for (const auto& c : refused) {
    try {
      require_object_input_schema(parse_json_value(c.schema), "record", "Anthropic");
      ADD_FAILURE() << c.schema;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::InvalidArgument);
      EXPECT_EQ(e.text(), std::string("the input_schema of the tool \"record\" is not an object schema (") + c.found +
                              "); Anthropic takes a tool's input only as a JSON object");
    }
  }
}
