// Repair of model output that was meant to be one JSON value: keeps the
// longest prefix that can be closed, drops what follows, and appends the
// missing closing quotes, brackets, braces and literal endings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::core {

// Never fails; the result is not guaranteed to be JSON.
std::string repair_json(std::string_view text);

struct RepairedJson {
  std::string text;
  // Byte offset of the first character inside the value that the repair
  // could not read (not white space, a comma, a colon or a closing bracket)
  // and left out, so that the result lacks part of what the model wrote.
  // Cut-off endings and text after the value are no such loss.
  std::optional<std::size_t> unreadable_at;
  // Byte offset of the first character, not white space, after a complete
  // top-level value: text the repair dropped, such as a second value or prose.
  std::optional<std::size_t> rest_at;
};

// The same repair, telling whether it left out text it could not read.
RepairedJson repair_json_reporting(std::string_view text);

// An answer that holds its JSON in a Markdown code fence: an opening line
// "```" or "```json", alone or after one short lead-in line, up to a closing
// "```" line (or the end, for an answer cut off inside the fence).
struct FencedJson {
  std::string_view inner;  // the text between the fence lines
  std::string_view after;  // what follows the closing fence line
};

// Nullopt when the answer is not such a fence.
std::optional<FencedJson> fenced_json(std::string_view text);

}  // namespace drelvo::core
