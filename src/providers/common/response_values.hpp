// Values that the chat-completion style answers of several services read
// the same way: finish reasons through a table, tool-call arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"

namespace drelvo::providers::common {

struct FinishReasonName {
  std::string_view raw;
  core::UnifiedFinishReason unified;
};

// The unified reason the table gives `raw` (exact match), "other" for any
// other text; `raw` is kept as the raw text.
core::FinishReason finish_reason_from_table(std::string_view raw, std::span<const FinishReasonName> table);

// Tool-call arguments as the JSON value they hold, or as a JSON string of
// the text itself when they are not one JSON text (the empty text included).
core::Json tool_input_from_arguments(const std::string& arguments);

// A tool call of a blocking answer, its input read from the arguments text.
core::OutputContent::ToolCall tool_call_content(std::string id, std::string name, const std::string& arguments);

}  // namespace drelvo::providers::common
