/*
 * Checks JSON merge patching: merge_json changes a parsed target in place, and
 * compose_merge_patches folds two patches into one. Table rows hold JSON text, which is parsed,
 * merged and written back, and the outcome is compared as text, so member order and number form
 * count as well as values. The last test ties the two functions together: a composed patch has to
 * leave a body as it would be after the two patches applied in turn.
 */
#include "providers/common/merge_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

using drelvo::core::parse_json_value;
using drelvo::core::to_json_text;
using drelvo::providers::common::compose_merge_patches;
using drelvo::providers::common::merge_json;

// Removing a member moves the last one into its place: taking temperature out of a, temperature,
// b, c gives a, c, b. New members go to the end, and replaced ones keep their place. A change that
// kept the order on removal would fail the first row even though the values were right.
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
      // A member the body lacks: the patch merges into {}, its nulls removing nothing.
      {R"({"model":"m"})", R"({"extra":{"a":null}})", R"({"model":"m","extra":{}})"},
      {R"({"model":"m"})", R"({"zz":{"a":null,"b":{"c":null,"d":1}}})", R"({"model":"m","zz":{"b":{"d":1}}})"},
      {R"({"n":5})", R"({"n":{"a":null}})", R"({"n":{}})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"x":null,"z":3}})", R"({"a":{"y":2,"z":3}})"},
      {R"({"a":1})", "[1,2]", "[1,2]"},
      {"[1]", R"({"a":null})", "{}"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":1,"b":1.5})", R"({"b":2})", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row, because merge_json writes its result into this value.
    auto target = parse_json_value(c.target);
    merge_json(target, parse_json_value(c.patch));
    EXPECT_EQ(to_json_text(target), c.result) << c.target << " + " << c.patch;
  }
}

// The examples of RFC 7396, Appendix A.
TEST(MergeJson, TheRfcExamples) {
  // A null deletes only when it stands in the patch: {"e":null} patched with {"a":1} keeps e. A
  // patch that is not an object, even null itself, replaces the target whole.
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  } cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", "{}"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", "null", "null"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {"[1,2]", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {"{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      // The example of its section 3.
      {R"({"title":"Goodbye!","author":{"givenName":"John","familyName":"Doe"},"tags":["example","sample"],)"
       R"("content":"This will be unchanged"})",
       R"({"title":"Hello!","phoneNumber":"+01-123-456-7890","author":{"familyName":null},"tags":["example"]})",
       R"({"title":"Hello!","author":{"givenName":"John"},"tags":["example"],"content":"This will be unchanged",)"
       R"("phoneNumber":"+01-123-456-7890"})"},
  };
  for (const auto& c : cases) {
    auto target = parse_json_value(c.target);
    merge_json(target, parse_json_value(c.patch));
    EXPECT_EQ(to_json_text(target), c.result) << c.target << " + " << c.patch;
  }
}

// Two patches made one patch the body as the first and then the second would.
TEST(MergeJson, ComposedPatches) {
  // Nulls of the second patch stay in the composed one, since the body may still hold the member:
  // {"a":1} then {"a":null} gives {"a":null}, where an empty patch would leave the body's a in
  // place.
  struct Case {
    const char* first;
    const char* second;
    const char* composed;
  } cases[] = {
      {R"({"a":1,"b":{"c":2}})", R"({"b":{"c":null},"d":3})", R"({"a":1,"b":{"c":null},"d":3})"},
      {R"({"a":1})", R"({"temperature":null})", R"({"a":1,"temperature":null})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":{"x":1}})", R"({"a":{"y":{"z":null}}})", R"({"a":{"x":1,"y":{"z":null}}})"},
      {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a":[1]})"},
  };
  // The third body tests a nested null: under {"a":{"x":1}} then {"a":{"y":{"z":null}}} its y
  // loses z and keeps w, which fails if composing drops the null.
  const char* bodies[] = {R"({"a":0,"b":{"c":0,"e":0},"temperature":0.5,"y":1})", "{}", R"({"a":{"x":0,"y":{"z":1,"w":2}}})"};
  for (const auto& c : cases) {
    const auto first = parse_json_value(c.first);
    const auto second = parse_json_value(c.second);
    const auto composed = compose_merge_patches(first, second);
    EXPECT_EQ(to_json_text(composed), c.composed) << c.first << " then " << c.second;
    for (const char* body : bodies) {
      auto stepwise = parse_json_value(body);
      merge_json(stepwise, first);
      merge_json(stepwise, second);
      auto at_once = parse_json_value(body);
      merge_json(at_once, composed);
      EXPECT_EQ(to_json_text(at_once), to_json_text(stepwise)) << body << " + " << c.first << " then " << c.second;
    }
  }
}
