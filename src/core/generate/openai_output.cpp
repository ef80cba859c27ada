#include "core/generate/openai_output.hpp"

#include <atomic>
#include <cstdio>

#include "core/common/base64.hpp"
#include "core/common/clock.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/refusal.hpp"

namespace drelvo::core {
namespace {

std::atomic<std::uint64_t> g_completion_counter{0};

// Arguments and results as compact JSON; a null input gives "{}".
std::string arguments_text(const Json& input) { return input.is_null() ? "{}" : to_json_text(input); }

// Readers keep the token list of the service's logprobs object; OpenAI's
// shape wraps it again. A value of any other kind cannot be shaped.
std::optional<Json> openai_logprobs(const Json& value) {
  if (value.is_object()) return value;
  if (value.is_array() || value.is_null()) return Json{{"content", value}};
  return std::nullopt;
}

void append_line(std::string& text, std::string_view piece) {
  if (!text.empty()) text += '\n';
  text += piece;
}

}  // namespace

std::string new_completion_id() {
  const std::uint64_t n = g_completion_counter.fetch_add(1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "chatcmpl-%012llx%012llx", static_cast<unsigned long long>(unix_seconds_now()),
                static_cast<unsigned long long>(n));
  return buf;
}

std::string to_openai_file_text(const GeneratedFileData& data, std::string_view media_type) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, GeneratedFileData::Data>) {
          std::string out = "data:" + std::string(media_type) + ";base64,";
          if (const auto* b64 = std::get_if<FileData::Base64>(&d.data.value)) {
            out += b64->text;
          } else {
            out += base64_encode(std::get<FileData::Binary>(d.data.value).bytes);
          }
          return out;
        } else if constexpr (std::is_same_v<T, GeneratedFileData::Url>) {
          return d.url;
        } else if constexpr (std::is_same_v<T, GeneratedFileData::Reference>) {
          std::string out;
          JsonWriter w(out);
          w.begin_object();
          for (const auto& [k, v] : d.reference) w.member(k, v);
          w.end_object();
          return out;
        } else {
          return d.text;
        }
      },
      data.value);
}

// "stop" only for an answer that ended as it should: an error is "error",
// as compatible services send it, and another reason the service's own.
std::string to_openai_finish_reason(const FinishReason& reason) {
  switch (reason.unified) {
    case UnifiedFinishReason::Stop: return "stop";
    case UnifiedFinishReason::Length: return "length";
    case UnifiedFinishReason::ContentFilter: return "content_filter";
    case UnifiedFinishReason::ToolCalls: return "tool_calls";
    case UnifiedFinishReason::Error: return "error";
    case UnifiedFinishReason::Other: break;
  }
  return reason.raw && !reason.raw->empty() && *reason.raw != "stop" ? *reason.raw : "other";
}

std::optional<ChatCompletionUsage> to_openai_usage(const Usage& usage) {
  if (!usage.input_tokens.total && !usage.output_tokens.total) return std::nullopt;
  ChatCompletionUsage u;
  u.prompt_tokens = usage.input_tokens.total.value_or(0);
  u.completion_tokens = usage.output_tokens.total.value_or(0);
  u.total_tokens = add_token_counts(usage.input_tokens.total, usage.output_tokens.total).value_or(0);
  u.prompt_tokens_details =
      ChatCompletionPromptTokensDetails{usage.input_tokens.cache_read.value_or(0), usage.input_tokens.cache_write};
  u.completion_tokens_details = ChatCompletionCompletionTokensDetails{usage.output_tokens.reasoning};
  return u;
}

ChatCompletion to_openai_chat_completion(const GenerateResult& result, std::string_view model_id) {
  ChatCompletion c;
  c.id = result.response.id ? *result.response.id : new_completion_id();
  c.object = "chat.completion";
  c.created = unix_seconds_now();
  c.model = result.response.model_id ? *result.response.model_id : std::string(model_id);

  std::string content, reasoning, refusal;
  std::vector<ChatCompletionToolCall> calls;
  std::vector<Json> annotations;
  for (const auto& item : result.content) {
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, OutputContent::Text>) {
            (is_refusal(p.provider_metadata) ? refusal : content) += p.text;
          } else if constexpr (std::is_same_v<T, OutputContent::ToolCall>) {
            calls.push_back(ChatCompletionToolCall{p.tool_call_id, "function", {p.tool_name, arguments_text(p.input)}});
          } else if constexpr (std::is_same_v<T, OutputContent::Source>) {
            // OpenAI requires all four members; a source knows no position in the text.
            Json citation = Json::object();
            citation["url"] = p.url.value_or("");
            citation["title"] = p.title.value_or("");
            citation["start_index"] = 0;
            citation["end_index"] = 0;
            Json annotation = Json::object();
            annotation["type"] = "url_citation";
            annotation["url_citation"] = std::move(citation);
            annotations.push_back(std::move(annotation));
            if (p.url) append_line(content, *p.url);
          } else if constexpr (std::is_same_v<T, OutputContent::Reasoning>) {
            reasoning += p.text;
          } else if constexpr (std::is_same_v<T, OutputContent::File>) {
            append_line(content, to_openai_file_text(p.data, p.media_type));
          } else {
            const bool failed = p.is_error.value_or(false);
            append_line(content, (failed ? "[tool error: " : "[tool result: ") + p.tool_name + "] " +
                                     to_json_text(p.result));
          }
        },
        item.value);
  }

  ChatCompletionChoice choice;
  choice.message.role = "assistant";
  // As the service sends them: no content beside a refusal or tool calls.
  if (!(content.empty() && (!calls.empty() || !refusal.empty()))) choice.message.content = std::move(content);
  if (!refusal.empty()) choice.message.refusal = std::move(refusal);
  if (!reasoning.empty()) choice.message.reasoning_content = std::move(reasoning);
  if (!calls.empty()) choice.message.tool_calls = std::move(calls);
  if (!annotations.empty()) choice.message.annotations = std::move(annotations);
  choice.finish_reason = to_openai_finish_reason(result.finish_reason);
  if (result.provider_metadata && result.provider_metadata->is_object()) {
    auto openai = result.provider_metadata->find("openai");
    if (openai != result.provider_metadata->end() && openai->is_object()) {
      auto logprobs = openai->find("logprobs");
      if (logprobs != openai->end()) choice.logprobs = openai_logprobs(*logprobs);
    }
  }
  c.choices.push_back(std::move(choice));
  c.usage = to_openai_usage(result.usage);
  return c;
}

// ---------------------------------------------------------------------------

OpenAIChunkStream::OpenAIChunkStream(std::unique_ptr<PartStream> source, std::string model_id, bool include_usage,
                                     bool include_reasoning)
    : source_(std::move(source)),
      id_(new_completion_id()),
      model_(std::move(model_id)),
      created_(unix_seconds_now()),
      include_usage_(include_usage),
      include_reasoning_(include_reasoning) {}

ChatCompletionChunk OpenAIChunkStream::skeleton() const {
  ChatCompletionChunk c;
  c.id = id_;
  c.object = "chat.completion.chunk";
  c.created = created_;
  c.model = model_;
  c.choices.emplace_back();
  return c;
}

void OpenAIChunkStream::role_chunk() {
  if (role_sent_) return;
  role_sent_ = true;
  ChatCompletionChunkDelta d;
  d.role = "assistant";
  d.content = "";
  delta_chunk(std::move(d));
}

void OpenAIChunkStream::delta_chunk(ChatCompletionChunkDelta delta) {
  ChatCompletionChunk c = skeleton();
  c.choices[0].delta = std::move(delta);
  pending_.push_back(std::move(c));
}

void OpenAIChunkStream::tool_chunk(ChatCompletionChunkToolCall call) {
  ChatCompletionChunkDelta d;
  d.tool_calls.emplace().push_back(std::move(call));
  delta_chunk(std::move(d));
}

void OpenAIChunkStream::finish_chunk() {
  if (finished_) return;
  finished_ = true;
  if (started_) role_chunk();
  role_sent_ = true;
  ChatCompletionChunk c = skeleton();
  c.choices[0].finish_reason = finish_reason_ ? to_openai_finish_reason(*finish_reason_) : "stop";
  if (include_usage_ && usage_) c.usage = to_openai_usage(*usage_);
  pending_.push_back(std::move(c));
}

void OpenAIChunkStream::on_part(const StreamPart& part) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, StreamPart::StreamStart>) {
          started_ = true;
        } else if constexpr (std::is_same_v<T, StreamPart::TextStart>) {
          role_chunk();
        } else if constexpr (std::is_same_v<T, StreamPart::TextDelta>) {
          role_chunk();
          ChatCompletionChunkDelta d;
          (is_refusal(p.provider_metadata) ? d.refusal : d.content) = p.delta;
          delta_chunk(std::move(d));
        } else if constexpr (std::is_same_v<T, StreamPart::ReasoningDelta>) {
          if (!include_reasoning_) return;
          role_chunk();
          ChatCompletionChunkDelta d;
          d.reasoning_content = p.delta;
          delta_chunk(std::move(d));
        } else if constexpr (std::is_same_v<T, StreamPart::ToolCall>) {
          // A call goes out whole once complete, its arguments written as
          // the blocking answer writes them: always one JSON text, and no
          // call at all for an input that never completed.
          role_chunk();
          tool_chunk({next_index_++, p.tool_call_id, "function", {p.tool_name, arguments_text(p.input)}});
        } else if constexpr (std::is_same_v<T, StreamPart::ToolResult>) {
          role_chunk();
          ChatCompletionChunkDelta d;
          d.content = "[tool result: " + p.tool_name + "] " + to_json_text(p.result);
          delta_chunk(std::move(d));
        } else if constexpr (std::is_same_v<T, StreamPart::File>) {
          role_chunk();
          ChatCompletionChunkDelta d;
          d.content = to_openai_file_text(p.data, p.media_type);
          delta_chunk(std::move(d));
        } else if constexpr (std::is_same_v<T, StreamPart::Source>) {
          role_chunk();
          if (p.url && !p.url->empty()) {
            ChatCompletionChunkDelta d;
            d.content = *p.url;
            delta_chunk(std::move(d));
          }
        } else if constexpr (std::is_same_v<T, StreamPart::ResponseMetadata>) {
          if (p.id && !p.id->empty()) id_ = *p.id;
          if (p.model_id && !p.model_id->empty()) model_ = *p.model_id;
          if (started_) role_chunk();
        } else if constexpr (std::is_same_v<T, StreamPart::Error>) {
          error_ = p.error;
        } else if constexpr (std::is_same_v<T, StreamPart::Finish>) {
          finish_reason_ = p.finish_reason;
          usage_ = p.usage;
          finish_chunk();
        }
        // Text end, reasoning start and end, tool inputs and raw parts give nothing.
      },
      part.value);
}

boost::asio::awaitable<std::optional<ChatCompletionChunk>> OpenAIChunkStream::next() {
  while (pending_.empty() && !ended_) {
    std::optional<StreamItem> item = co_await source_->next();
    if (!item) {
      finish_chunk();
      ended_ = true;
    } else if (auto* error = std::get_if<CoreError>(&*item)) {
      error_ = std::move(*error);
      ended_ = true;
    } else {
      on_part(std::get<StreamPart>(*item));
      if (finished_ || error_) ended_ = true;
    }
    if (ended_) source_.reset();
  }
  if (pending_.empty()) {
    if (error_) {
      CoreError error = std::move(*error_);
      error_.reset();
      throw error;
    }
    co_return std::nullopt;
  }
  ChatCompletionChunk c = std::move(pending_.front());
  pending_.pop_front();
  co_return c;
}

}  // namespace drelvo::core
