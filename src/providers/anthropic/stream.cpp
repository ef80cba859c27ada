#include "providers/anthropic/stream.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "providers/anthropic/convert_request.hpp"
#include "providers/anthropic/convert_response.hpp"
#include "providers/common/sse_part_stream.hpp"

namespace drelvo::providers::anthropic {

using core::FieldInfo;
using core::Json;
using core::RecordInfo;
using core::StreamPart;
using E = StreamEvent;

// ---------------------------------------------------------------------------
// Events

namespace {

constexpr std::string_view kEventTags[] = {
    "message_start", "content_block_start", "content_block_delta", "content_block_stop",
    "message_delta", "message_stop",        "error",
};

// The members any kind of event reads; others are skipped unread.
constexpr std::string_view kEventMembers[] = {"type", "message", "index", "content_block", "delta", "usage", "error"};

constexpr FieldInfo kMessageStartDataFields[] = {
    core::required<&MessageStartData::id>("id"),
    core::required<&MessageStartData::model>("model"),
    core::optional<&MessageStartData::usage>("usage"),
};
constexpr RecordInfo kMessageStartData{"struct MessageStartData", kMessageStartDataFields};

constexpr FieldInfo kDeltaBlockFields[] = {
    core::optional<&DeltaBlock::text>("text"),
    core::optional<&DeltaBlock::partial_json>("partial_json"),
    core::optional<&DeltaBlock::thinking>("thinking"),
    core::optional<&DeltaBlock::signature>("signature"),
};
constexpr RecordInfo kDeltaBlock{"struct DeltaBlock", kDeltaBlockFields};

constexpr FieldInfo kMessageDeltaBodyFields[] = {core::optional<&MessageDeltaBody::stop_reason>("stop_reason")};
constexpr RecordInfo kMessageDeltaBody{"struct MessageDeltaBody", kMessageDeltaBodyFields};

constexpr FieldInfo kStreamErrorDataFields[] = {
    core::optional<&StreamErrorData::type>("type"),
    core::required<&StreamErrorData::message>("message"),
};
constexpr RecordInfo kStreamErrorData{"struct StreamErrorData", kStreamErrorDataFields};

}  // namespace

void read_json(core::JsonReader& r, MessageStartData& out) { core::read_record(r, &out, kMessageStartData); }
void read_json(core::JsonReader& r, DeltaBlock& out) { core::read_record(r, &out, kDeltaBlock); }
void read_json(core::JsonReader& r, MessageDeltaBody& out) { core::read_record(r, &out, kMessageDeltaBody); }
void read_json(core::JsonReader& r, StreamErrorData& out) { core::read_record(r, &out, kStreamErrorData); }
void from_json_value(const Json& v, MessageStartData& out) { core::record_from_value(v, &out, kMessageStartData); }
void from_json_value(const Json& v, DeltaBlock& out) { core::record_from_value(v, &out, kDeltaBlock); }
void from_json_value(const Json& v, MessageDeltaBody& out) { core::record_from_value(v, &out, kMessageDeltaBody); }
void from_json_value(const Json& v, StreamErrorData& out) { core::record_from_value(v, &out, kStreamErrorData); }

namespace {

constexpr FieldInfo kMessageStartFields[] = {core::required<&E::MessageStart::message>("message")};
constexpr RecordInfo kMessageStart{"struct variant StreamEvent::MessageStart", kMessageStartFields};

constexpr FieldInfo kBlockStartFields[] = {
    core::required<&E::ContentBlockStart::index>("index"),
    core::required<&E::ContentBlockStart::content_block>("content_block"),
};
constexpr RecordInfo kBlockStart{"struct variant StreamEvent::ContentBlockStart", kBlockStartFields};

constexpr FieldInfo kBlockDeltaFields[] = {
    core::required<&E::ContentBlockDelta::index>("index"),
    core::required<&E::ContentBlockDelta::delta>("delta"),
};
constexpr RecordInfo kBlockDelta{"struct variant StreamEvent::ContentBlockDelta", kBlockDeltaFields};

constexpr FieldInfo kBlockStopFields[] = {core::required<&E::ContentBlockStop::index>("index")};
constexpr RecordInfo kBlockStop{"struct variant StreamEvent::ContentBlockStop", kBlockStopFields};

constexpr FieldInfo kMessageDeltaFields[] = {
    core::required<&E::MessageDelta::delta>("delta"),
    core::optional<&E::MessageDelta::usage>("usage"),
};
constexpr RecordInfo kMessageDelta{"struct variant StreamEvent::MessageDelta", kMessageDeltaFields};

constexpr FieldInfo kErrorFields[] = {core::required<&E::Error::error>("error")};
constexpr RecordInfo kError{"struct variant StreamEvent::Error", kErrorFields};

template <class Kind>
StreamEvent read_kind(std::span<const std::pair<std::string, Json>> members, const RecordInfo& info) {
  Kind kind{};
  core::record_from_members(members, &kind, info);
  return StreamEvent{std::move(kind)};
}

StreamEvent stream_event_from_members(std::span<const std::pair<std::string, Json>> members) {
  switch (visit_stream_event_tag(type_tag(members))) {
    case 0: return read_kind<E::MessageStart>(members, kMessageStart);
    case 1: return read_kind<E::ContentBlockStart>(members, kBlockStart);
    case 2: return read_kind<E::ContentBlockDelta>(members, kBlockDelta);
    case 3: return read_kind<E::ContentBlockStop>(members, kBlockStop);
    case 4: return read_kind<E::MessageDelta>(members, kMessageDelta);
    case 5: return StreamEvent{E::MessageStop{}};
    case 6: return read_kind<E::Error>(members, kError);
    default: return StreamEvent{E::Other{}};
  }
}

}  // namespace

std::size_t visit_stream_event_tag(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kEventTags); ++i)
    if (kEventTags[i] == tag) return i;
  return std::size(kEventTags);
}

StreamEvent parse_anthropic_stream_event(std::string_view data) {
  return core::read_service_document(data, [](core::JsonReader& r) {
    const int c = r.peek_ws();
    if (c >= 0 && c != '{') r.fail_invalid_type("internally tagged enum StreamEvent");
    return stream_event_from_members(core::read_members(r, kEventMembers));
  });
}

std::optional<Json> reasoning_end_metadata(const std::optional<std::string>& signature) {
  if (!signature) return std::nullopt;
  return Json{{"anthropic", {{"signature", *signature}}}};
}

// ---------------------------------------------------------------------------
// The reader

namespace {

struct TextState {
  bool started = false;
};
struct ThinkingState {
  std::optional<std::string> signature;
  bool started = false;
};
struct ToolUseState {};  // the input itself is gathered by the part builder, keyed by the index
// A call the service runs (or an MCP server does): its input arrives as
// JSON pieces after the start, like a client call's; the call goes out
// when its block ends.
struct ServerToolState {
  core::OutputContent::ToolCall call;
  std::string arguments;
};
using BlockState = std::variant<TextState, ThinkingState, ToolUseState, ServerToolState>;

struct McpCall {
  std::string name;
  std::string server_name;
};

// Each block is tracked by its index: text and reasoning ids are the index
// in decimal, tool parts use the service's id. Usage, the finish reason
// and the Finish are the part builder's.
class AnthropicStream final : public common::SsePartStream {
 public:
  AnthropicStream(std::vector<core::Warning> warnings, ProviderToolNames names, transport::SseItem first,
                  transport::SseDecoder events)
      : SsePartStream(std::move(warnings), std::move(first), std::move(events)), names_(std::move(names)) {}

 private:
  void on_event(transport::SseEvent& event) override {
    StreamEvent parsed;
    try {
      parsed = parse_anthropic_stream_event(event.data);
    } catch (const core::JsonReadError& e) {
      return fail(core::core_error_from_json(e));
    }
    std::visit([&](auto& e) { handle(e, event); }, parsed.value);
  }

  void handle(E::MessageStart& e, transport::SseEvent&) {
    if (e.message.usage) {
      usage_ = convert_anthropic_usage(*e.message.usage);
      parts_.set_usage(usage_);
    }
    if (metadata_sent_) return;
    metadata_sent_ = true;
    parts_.emit(core::ResponseMetadata{std::move(e.message.id), std::nullopt, std::move(e.message.model)});
  }

  void handle(E::ContentBlockStart& e, transport::SseEvent&) {
    using B = ContentBlock;
    const std::uint64_t index = e.index;
    // A block started again before its stop ends first, without its stop.
    if (const auto open = blocks_.find(index); open != blocks_.end()) {
      BlockState state = std::move(open->second);
      blocks_.erase(open);
      close_block(index, state, false);
    }
    std::visit(
        [&](auto& b) {
          using K = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<K, B::Text>) {
            blocks_.insert_or_assign(index, TextState{});
          } else if constexpr (std::is_same_v<K, B::Thinking>) {
            blocks_.insert_or_assign(index, ThinkingState{});
          } else if constexpr (std::is_same_v<K, B::ToolUse>) {
            parts_.start_tool_input(index, b.id, b.name);
            blocks_.insert_or_assign(index, ToolUseState{});
          } else if constexpr (std::is_same_v<K, B::ServerToolUse>) {
            core::OutputContent::ToolCall call;
            call.tool_call_id = std::move(b.id);
            call.tool_name = lookup_caller_tool_name(names_, b.name);
            call.input = std::move(b.input);
            call.provider_executed = true;
            blocks_.insert_or_assign(index, ServerToolState{std::move(call), {}});
          } else if constexpr (std::is_same_v<K, B::McpToolUse>) {
            mcp_calls_.insert_or_assign(b.id, McpCall{b.name, b.server_name});
            core::OutputContent::ToolCall call;
            call.tool_call_id = std::move(b.id);
            call.tool_name = std::move(b.name);
            call.input = std::move(b.input);
            call.provider_executed = true;
            call.dynamic = true;
            call.provider_metadata = anthropic_mcp_metadata(b.server_name);
            blocks_.insert_or_assign(index, ServerToolState{std::move(call), {}});
          } else if constexpr (std::is_same_v<K, B::RedactedThinking>) {
            parts_.emit(StreamPart::ReasoningStart{std::to_string(index), Json{{"anthropic", {{"redactedData", b.data}}}}});
            blocks_.insert_or_assign(index, ThinkingState{std::nullopt, true});
          } else if constexpr (std::is_same_v<K, B::ServerToolResult>) {
            server_tool_result(b);
          } else if constexpr (std::is_same_v<K, B::McpToolResult>) {
            mcp_tool_result(b);
          }
        },
        e.content_block.value);
  }

  void server_tool_result(ContentBlock::ServerToolResult& b) {
    ServerToolResultValue value = convert_server_tool_result(b.kind, b.content);
    core::OutputContent::ToolResult result;
    result.tool_call_id = b.tool_use_id;
    result.tool_name = server_tool_result_name(b.kind, names_);
    result.result = std::move(value.result);
    result.is_error = value.is_error;
    parts_.emit(std::move(result));
    if (b.kind == ServerToolResultKind::WebSearch && b.content.is_array())
      for (const Json& item : b.content) parts_.emit(anthropic_web_search_source(item));
  }

  void mcp_tool_result(ContentBlock::McpToolResult& b) {
    core::OutputContent::ToolResult result;
    result.tool_call_id = b.tool_use_id;
    result.result = std::move(b.content);
    result.is_error = b.is_error;
    result.dynamic = true;
    if (const auto it = mcp_calls_.find(b.tool_use_id); it != mcp_calls_.end()) {
      result.tool_name = it->second.name;
      result.provider_metadata = anthropic_mcp_metadata(it->second.server_name);
    }
    parts_.emit(std::move(result));
  }

  // The block a text or thinking delta goes to: one the service never
  // started is started here; a delta of another kind than its block's is
  // an answer that cannot be read.
  template <class State>
  State* delta_block(std::uint64_t index, BlockState*& state, const char* kind) {
    if (!state) state = &blocks_.emplace(index, State{}).first->second;
    if (auto* block = std::get_if<State>(state)) return block;
    fail(core::CoreError::invalid_response_data("stream event: " + std::string(kind) + " delta for block " +
                                                std::to_string(index) + " of another kind"));
    return nullptr;
  }

  void handle(E::ContentBlockDelta& e, transport::SseEvent&) {
    const auto it = blocks_.find(e.index);
    BlockState* state = it == blocks_.end() ? nullptr : &it->second;
    auto& d = e.delta;
    if (d.text) {
      auto* text = delta_block<TextState>(e.index, state, "text");
      if (!text) return;
      if (!text->started) {
        text->started = true;
        parts_.emit(StreamPart::TextStart{std::to_string(e.index), std::nullopt});
      }
      parts_.emit(StreamPart::TextDelta{std::to_string(e.index), std::move(*d.text), std::nullopt});
    }
    if (d.partial_json && !d.partial_json->empty() && state) {
      if (std::holds_alternative<ToolUseState>(*state)) parts_.tool_input_delta(e.index, std::move(*d.partial_json));
      else if (auto* server = std::get_if<ServerToolState>(state)) server->arguments += *d.partial_json;
    }
    if (d.thinking) {
      auto* thinking = delta_block<ThinkingState>(e.index, state, "thinking");
      if (!thinking) return;
      if (!thinking->started) {
        thinking->started = true;
        parts_.emit(StreamPart::ReasoningStart{std::to_string(e.index), std::nullopt});
      }
      parts_.emit(StreamPart::ReasoningDelta{std::to_string(e.index), std::move(*d.thinking), std::nullopt});
    }
    if (d.signature) {
      if (auto* thinking = state ? std::get_if<ThinkingState>(state) : nullptr) {
        if (thinking->signature) *thinking->signature += *d.signature;
        else thinking->signature = std::move(*d.signature);
      }
    }
  }

  void handle(E::ContentBlockStop& e, transport::SseEvent&) {
    const auto it = blocks_.find(e.index);
    if (it == blocks_.end()) return;
    BlockState state = std::move(it->second);
    blocks_.erase(it);
    close_block(e.index, state, true);
  }

  // A call whose block never got its stop (a stream cut by max_tokens) has
  // an input that never completed: its input ends without the call.
  void close_block(std::uint64_t index, BlockState& state, bool stopped) {
    if (std::holds_alternative<ToolUseState>(state)) {
      if (stopped) parts_.end_tool_input(index, common::tool_input_or_empty_object);
      else parts_.drop_tool_input(index);
    } else if (auto* server = std::get_if<ServerToolState>(&state)) {
      if (!stopped) return;
      // Without pieces the start's input stands.
      if (!server->arguments.empty()) server->call.input = common::tool_input_or_empty_object(server->arguments);
      parts_.emit(std::move(server->call));
    } else if (const auto* thinking = std::get_if<ThinkingState>(&state)) {
      if (thinking->started)
        parts_.emit(StreamPart::ReasoningEnd{std::to_string(index), reasoning_end_metadata(thinking->signature)});
    } else if (std::get<TextState>(state).started) {
      parts_.emit(StreamPart::TextEnd{std::to_string(index), std::nullopt});
    }
  }

  void handle(E::MessageDelta& e, transport::SseEvent&) {
    if (e.delta.stop_reason) parts_.set_finish_reason(map_anthropic_finish_reason(*e.delta.stop_reason));
    if (e.usage) {
      apply_message_delta_usage(usage_, *e.usage);
      parts_.set_usage(usage_);
    }
  }

  void handle(E::MessageStop&, transport::SseEvent&) { end_stream(); }

  void handle(E::Error& e, transport::SseEvent& event) {
    core::ApiCallError error;
    error.provider_code = std::move(e.error.type);
    error.message = std::move(e.error.message);
    error.response_body = std::move(event.data);
    fail(core::CoreError::api_call(std::move(error)));
  }

  void handle(E::Other&, transport::SseEvent&) {}

  // Blocks still open at the end (a stream cut short) end in index order.
  void on_end() override {
    std::vector<std::uint64_t> open;
    open.reserve(blocks_.size());
    for (const auto& entry : blocks_) open.push_back(entry.first);
    std::sort(open.begin(), open.end());
    for (const std::uint64_t index : open) close_block(index, blocks_.at(index), false);
    blocks_.clear();
    parts_.finish(std::nullopt);
  }

  ProviderToolNames names_;
  std::unordered_map<std::uint64_t, BlockState> blocks_;
  std::unordered_map<std::string, McpCall> mcp_calls_;
  core::Usage usage_;
  bool metadata_sent_ = false;
};

}  // namespace

std::unique_ptr<core::PartStream> anthropic_stream_reader(std::vector<core::Warning> warnings, ProviderToolNames names,
                                                          transport::SseItem first, transport::SseDecoder events) {
  return std::make_unique<AnthropicStream>(std::move(warnings), std::move(names), std::move(first), std::move(events));
}

boost::asio::awaitable<core::StreamResult> open_anthropic_stream(common::ServiceCall call, Json request_body,
                                                                 std::vector<core::Warning> warnings,
                                                                 ProviderToolNames names) {
  auto opened = co_await common::open_event_stream(std::move(call));
  core::StreamResult result;
  result.request_body = std::move(request_body);
  result.response_headers = std::move(opened.headers);
  result.stream =
      anthropic_stream_reader(std::move(warnings), std::move(names), std::move(opened.first), std::move(opened.events));
  co_return result;
}

}  // namespace drelvo::providers::anthropic
