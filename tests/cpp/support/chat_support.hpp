// Helpers for tests of chat models against local servers: a one-message
// prompt, the error a call throws, server-sent event bodies, and stream
// parts read to the end and summarised as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/model/core_error.hpp"
#include "core/model/generate_result.hpp"
#include "core/model/language_model.hpp"

namespace drelvo::test {

// Call options whose prompt is one user message with one text part.
core::CallOptions user_says(const char* text);

// The CoreError that `f` throws; a test failure when it throws none.
template <class F>
core::CoreError error_of(F&& f) {
  try {
    f();
  } catch (const core::CoreError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return core::CoreError::other("none");
}

// "data: {item}\n\n" for every item.
std::string sse_body(const std::vector<std::string>& data);

// One line per part, e.g. `TextDelta 0 "hi"` (then the provider metadata, when
// present) or `Finish stop/stop in=3 out=5 {"openai":{}}`;
// an error item reads `error: {display}`.
std::string summarize(const core::StreamItem& item);

// One line per content item of an answer: `Text hi`, `Reasoning r`,
// `ToolCall id name {input}`, `Source id url`.
std::vector<std::string> content_lines(const core::GenerateResult& result);

// Whether `text` fits `pattern`, in which "*" stands for any text.
bool matches(std::string_view pattern, std::string_view text);
// Checks summarised parts against patterns, one each, naming the case.
// Inline: the benchmarks link this file's unit without GoogleTest.
inline void expect_parts(const std::vector<std::string>& parts, const std::vector<std::string>& patterns,
                         const char* name) {
  ASSERT_EQ(parts.size(), patterns.size()) << name << ": " << testing::PrintToString(parts);
  for (std::size_t i = 0; i < parts.size(); ++i)
    EXPECT_TRUE(matches(patterns[i], parts[i])) << name << " part " << i << ": " << parts[i];
}

// Reads the stream to its end on the runtime, summarising every item.
std::vector<std::string> drain(core::StreamResult& result);
// Reads `n` items and then drops the stream.
std::vector<std::string> drain_some(core::StreamResult& result, std::size_t n);

}  // namespace drelvo::test
