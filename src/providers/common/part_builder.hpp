// The part builder: the bookkeeping that every service's stream reader
// shares, so that a reader is only an event handler on top of it. It holds
// the parts waiting for the consumer (StreamStart first), the open text and
// reasoning blocks, the tool inputs being gathered, the usage and finish
// reason seen so far, and builds the closing Finish. What an event means,
// which ids blocks get and when blocks close is the reader's.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/core_error.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/stream_part.hpp"
#include "core/model/usage.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// A tool call whose input is still arriving.
struct ToolInput {
  std::string id;
  std::string tool_name;
  std::string arguments;  // the deltas so far, joined
};

// The service's rule for turning gathered arguments into the call's input.
using ToolInputReader = core::Json (*)(const std::string& arguments);

// The arguments read as JSON; empty or unreadable arguments give {}.
core::Json tool_input_or_empty_object(const std::string& arguments);

class PartBuilder {
 public:
  // Queues StreamStart with the request's warnings.
  explicit PartBuilder(std::vector<core::Warning> warnings);

  void emit(core::StreamPart part) { pending_.push_back(std::move(part)); }
  bool has_pending() const { return !pending_.empty(); }
  // The oldest waiting part; only while `has_pending`.
  core::StreamPart take();

  // Text and reasoning: at most one block of each kind is open at a time.
  // A delta opens a block under `id` (its start carrying the delta's
  // metadata) when none is open and goes to the open one otherwise; opening
  // ends the block of that kind still open; closing emits the end part only
  // when a block is open.
  void text_delta(std::string_view id, std::string delta, std::optional<core::Json> metadata = std::nullopt);
  void open_text(std::string id, std::optional<core::Json> metadata = std::nullopt);
  void close_text(std::optional<core::Json> metadata = std::nullopt);
  const std::optional<std::string>& open_text_id() const { return text_id_; }

  void reasoning_delta(std::string_view id, std::string delta, std::optional<core::Json> metadata = std::nullopt);
  void open_reasoning(std::string id, std::optional<core::Json> metadata = std::nullopt);
  void close_reasoning(std::optional<core::Json> metadata = std::nullopt);
  const std::optional<std::string>& open_reasoning_id() const { return reasoning_id_; }

  // Tool inputs, keyed by the service's index of the call. Starting emits
  // ToolInputStart (a key already in use first ends without its call); a delta appends to
  // the arguments and emits ToolInputDelta; ending emits ToolInputEnd, then
  // the ToolCall with the input `read` makes of the arguments. Deltas and
  // ends of keys not started emit nothing.
  void start_tool_input(std::uint64_t key, std::string id, std::string tool_name);
  bool has_tool_input(std::uint64_t key) const;
  void tool_input_delta(std::uint64_t key, std::string fragment);
  void end_tool_input(std::uint64_t key, ToolInputReader read);
  // Ends every tool input, in the order they started.
  void end_tool_inputs(ToolInputReader read);
  // Ends the tool input of `key` (or every one) without its call: the call
  // never completed.
  void drop_tool_input(std::uint64_t key);
  void drop_tool_inputs();

  // Usage and finish reason: the last one given wins.
  void set_usage(core::Usage usage) { usage_ = std::move(usage); }
  void set_finish_reason(core::FinishReason reason) { finish_reason_ = std::move(reason); }
  const std::optional<core::FinishReason>& finish_reason() const { return finish_reason_; }

  // Emits the Error part; the Finish then reports the unified reason "error".
  void fail(core::CoreError error);
  bool errored() const { return errored_; }

  // The Finish after an error reports the usage received before it.
  void keep_usage_after_error() { usage_after_error_ = true; }

  // Emits Finish: after an error the reason "error" and no usage (unless
  // kept, above); otherwise
  // the finish reason ("stop" when none came) and the usage. Closes nothing:
  // which blocks a service closes at the end is the reader's choice.
  void finish(std::optional<core::Json> provider_metadata);

 private:
  template <class Start>
  void open_block(std::optional<std::string>& slot, std::string id, std::optional<core::Json> metadata);
  template <class Start, class Delta>
  void block_delta(std::optional<std::string>& slot, std::string_view id, std::string delta,
                   std::optional<core::Json> metadata);
  template <class End>
  void close_block(std::optional<std::string>& slot, std::optional<core::Json> metadata);
  std::vector<std::pair<std::uint64_t, ToolInput>>::iterator find_tool_input(std::uint64_t key);
  void emit_tool_call(ToolInput input, ToolInputReader read);

  std::deque<core::StreamPart> pending_;
  std::optional<std::string> text_id_;
  std::optional<std::string> reasoning_id_;
  std::vector<std::pair<std::uint64_t, ToolInput>> tool_inputs_;  // in the order they started
  std::optional<core::Usage> usage_;
  std::optional<core::FinishReason> finish_reason_;
  bool errored_ = false;
  bool usage_after_error_ = false;
};

}  // namespace drelvo::providers::common
