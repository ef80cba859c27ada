#include "providers/common/response_values.hpp"

#include "core/json/json_reader.hpp"

namespace drelvo::providers::common {

core::FinishReason finish_reason_from_table(std::string_view raw, std::span<const FinishReasonName> table) {
  core::FinishReason reason{core::UnifiedFinishReason::Other, std::string(raw)};
  for (const auto& [text, unified] : table)
    if (text == raw) reason.unified = unified;
  return reason;
}

core::Json tool_input_from_arguments(const std::string& arguments) {
  try {
    return core::parse_json_value(arguments);
  } catch (const core::JsonReadError&) {
    return arguments;
  }
}

core::OutputContent::ToolCall tool_call_content(std::string id, std::string name, const std::string& arguments) {
  core::OutputContent::ToolCall call;
  call.tool_call_id = std::move(id);
  call.tool_name = std::move(name);
  call.input = tool_input_from_arguments(arguments);
  return call;
}

}  // namespace drelvo::providers::common
