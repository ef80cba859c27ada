// Helpers for tests of chat models against local servers: server-sent
// event bodies, and stream parts read to the end and summarised as text.
#pragma once

#include <string>
#include <vector>

#include "core/model/language_model.hpp"

namespace drelvo::test {

// "data: {item}\n\n" for every item.
std::string sse_body(const std::vector<std::string>& data);

// One line per part, e.g. `TextDelta 0 "hi"` or `Finish stop/stop in=3 out=5 {"openai":{}}`;
// an error item reads `error: {display}`.
std::string summarize(const core::StreamItem& item);

// Reads the stream to its end on the runtime, summarising every item.
std::vector<std::string> drain(core::StreamResult& result);
// Reads `n` items and then drops the stream.
std::vector<std::string> drain_some(core::StreamResult& result, std::size_t n);

}  // namespace drelvo::test
