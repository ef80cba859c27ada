#include "providers/common/part_builder.hpp"

#include <algorithm>

#include "core/json/json_reader.hpp"

namespace drelvo::providers::common {

using core::StreamPart;

core::Json tool_input_or_empty_object(const std::string& arguments) {
  if (arguments.empty()) return core::Json::object();
  try {
    return core::parse_json_value(arguments);
  } catch (const core::JsonReadError&) {
    return core::Json::object();
  }
}

PartBuilder::PartBuilder(std::vector<core::Warning> warnings) {
  pending_.push_back(StreamPart::StreamStart{std::move(warnings)});
}

StreamPart PartBuilder::take() {
  StreamPart part = std::move(pending_.front());
  pending_.pop_front();
  return part;
}

template <class Start>
void PartBuilder::open_block(std::optional<std::string>& slot, std::string id, std::optional<core::Json> metadata) {
  emit(Start{id, std::move(metadata)});
  slot = std::move(id);
}

template <class Start, class Delta>
void PartBuilder::block_delta(std::optional<std::string>& slot, std::string_view id, std::string delta,
                              std::optional<core::Json> metadata) {
  if (!slot) open_block<Start>(slot, std::string(id), metadata);
  emit(Delta{*slot, std::move(delta), std::move(metadata)});
}

template <class End>
void PartBuilder::close_block(std::optional<std::string>& slot, std::optional<core::Json> metadata) {
  if (!slot) return;
  emit(End{std::move(*slot), std::move(metadata)});
  slot.reset();
}

void PartBuilder::open_text(std::string id, std::optional<core::Json> metadata) {
  close_text();
  open_block<StreamPart::TextStart>(text_id_, std::move(id), std::move(metadata));
}

void PartBuilder::text_delta(std::string_view id, std::string delta, std::optional<core::Json> metadata) {
  block_delta<StreamPart::TextStart, StreamPart::TextDelta>(text_id_, id, std::move(delta), std::move(metadata));
}

void PartBuilder::close_text(std::optional<core::Json> metadata) {
  close_block<StreamPart::TextEnd>(text_id_, std::move(metadata));
}

void PartBuilder::open_reasoning(std::string id, std::optional<core::Json> metadata) {
  close_reasoning();
  open_block<StreamPart::ReasoningStart>(reasoning_id_, std::move(id), std::move(metadata));
}

void PartBuilder::reasoning_delta(std::string_view id, std::string delta, std::optional<core::Json> metadata) {
  block_delta<StreamPart::ReasoningStart, StreamPart::ReasoningDelta>(reasoning_id_, id, std::move(delta),
                                                                      std::move(metadata));
}

void PartBuilder::close_reasoning(std::optional<core::Json> metadata) {
  close_block<StreamPart::ReasoningEnd>(reasoning_id_, std::move(metadata));
}

std::vector<std::pair<std::uint64_t, ToolInput>>::iterator PartBuilder::find_tool_input(std::uint64_t key) {
  return std::find_if(tool_inputs_.begin(), tool_inputs_.end(), [key](const auto& entry) { return entry.first == key; });
}

void PartBuilder::start_tool_input(std::uint64_t key, std::string id, std::string tool_name) {
  // A key started again before its end: the first call never completed.
  drop_tool_input(key);
  emit(StreamPart::ToolInputStart{id, tool_name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  tool_inputs_.emplace_back(key, ToolInput{std::move(id), std::move(tool_name), {}});
}

bool PartBuilder::has_tool_input(std::uint64_t key) const {
  return std::any_of(tool_inputs_.begin(), tool_inputs_.end(), [key](const auto& entry) { return entry.first == key; });
}

void PartBuilder::tool_input_delta(std::uint64_t key, std::string fragment) {
  const auto it = find_tool_input(key);
  if (it == tool_inputs_.end()) return;
  it->second.arguments += fragment;
  emit(StreamPart::ToolInputDelta{it->second.id, std::move(fragment), std::nullopt});
}

void PartBuilder::emit_tool_call(ToolInput input, ToolInputReader read) {
  emit(StreamPart::ToolInputEnd{input.id, std::nullopt});
  core::OutputContent::ToolCall call;
  call.input = read(input.arguments);
  call.tool_call_id = std::move(input.id);
  call.tool_name = std::move(input.tool_name);
  emit(std::move(call));
}

void PartBuilder::end_tool_input(std::uint64_t key, ToolInputReader read) {
  const auto it = find_tool_input(key);
  if (it == tool_inputs_.end()) return;
  ToolInput input = std::move(it->second);
  tool_inputs_.erase(it);
  emit_tool_call(std::move(input), read);
}

void PartBuilder::end_tool_inputs(ToolInputReader read) {
  auto inputs = std::move(tool_inputs_);
  tool_inputs_.clear();
  for (auto& [key, input] : inputs) emit_tool_call(std::move(input), read);
}

void PartBuilder::drop_tool_input(std::uint64_t key) {
  const auto it = find_tool_input(key);
  if (it == tool_inputs_.end()) return;
  emit(StreamPart::ToolInputEnd{std::move(it->second.id), std::nullopt});
  tool_inputs_.erase(it);
}

void PartBuilder::drop_tool_inputs() {
  for (auto& entry : tool_inputs_) emit(StreamPart::ToolInputEnd{std::move(entry.second.id), std::nullopt});
  tool_inputs_.clear();
}

void PartBuilder::fail(core::CoreError error) {
  emit(StreamPart::Error{std::move(error)});
  errored_ = true;
}

void PartBuilder::finish(std::optional<core::Json> provider_metadata) {
  StreamPart::Finish finish;
  if (errored_) {
    finish.finish_reason = {core::UnifiedFinishReason::Error, std::nullopt};
    if (usage_after_error_ && usage_) finish.usage = std::move(*usage_);
  } else {
    finish.finish_reason = finish_reason_.value_or(core::FinishReason{core::UnifiedFinishReason::Stop, std::nullopt});
    if (usage_) finish.usage = std::move(*usage_);
  }
  finish.provider_metadata = std::move(provider_metadata);
  emit(std::move(finish));
}

}  // namespace drelvo::providers::common
