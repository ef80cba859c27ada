// OpenAI-shaped output: a model's answer as a "chat.completion" object, and
// a stream of parts as "chat.completion.chunk" objects.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/generate_result.hpp"
#include "core/model/part_stream.hpp"
#include "core/results/chat_completion.hpp"
#include "core/results/chat_completion_chunk.hpp"

namespace drelvo::core {

ChatCompletion to_openai_chat_completion(const GenerateResult& result, std::string_view model_id);
std::string to_openai_file_text(const GeneratedFileData& data, std::string_view media_type);
std::string to_openai_finish_reason(const FinishReason& reason);
// None when the service gave neither total: counts it never sent are not 0.
std::optional<ChatCompletionUsage> to_openai_usage(const Usage& usage);
// "chatcmpl-" + 12 hex digits of Unix seconds + 12 hex digits of a
// process-wide counter.
std::string new_completion_id();

// Turns a stream of parts into chunks. An error that ends the source (an
// Error part or an error item) is thrown by `next` once the chunks before it
// are taken, as a client of the service would raise it; no finish chunk
// follows. Dropping it drops the source.
class OpenAIChunkStream {
 public:
  OpenAIChunkStream(std::unique_ptr<PartStream> source, std::string model_id, bool include_usage,
                    bool include_reasoning);
  boost::asio::awaitable<std::optional<ChatCompletionChunk>> next();

 private:
  ChatCompletionChunk skeleton() const;
  void role_chunk();
  void delta_chunk(ChatCompletionChunkDelta delta);
  void tool_chunk(ChatCompletionChunkToolCall call);
  void finish_chunk();
  void on_part(const StreamPart& part);

  std::unique_ptr<PartStream> source_;
  std::deque<ChatCompletionChunk> pending_;
  bool ended_ = false;
  std::optional<CoreError> error_;  // thrown once `pending_` is empty

  std::string id_;
  std::string model_;
  std::uint64_t created_ = 0;
  // The role chunk waits for the service's id and model, until the first
  // chunk with content at the latest.
  bool started_ = false;
  bool role_sent_ = false;
  bool finished_ = false;
  std::optional<FinishReason> finish_reason_;
  std::optional<Usage> usage_;
  std::uint32_t next_index_ = 0;  // of the next tool call
  bool include_usage_;
  bool include_reasoning_;
};

}  // namespace drelvo::core
