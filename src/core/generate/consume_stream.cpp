#include "core/generate/consume_stream.hpp"

#include <utility>

#include "core/generate/call_preparation.hpp"
#include "core/generate/stream_text.hpp"

namespace drelvo::core {

boost::asio::awaitable<StreamTextResultAggregated> core_consume_stream_text(LanguageModelPtr model, ModelPrompt prompt,
                                                                            GenerateTextOptions options) {
  StreamResult opened = co_await core_stream_text(std::move(model), std::move(prompt), std::move(options));
  std::unique_ptr<PartStream> stream = std::move(opened.stream);

  StreamTextResultAggregated r;
  r.finish_reason.unified = UnifiedFinishReason::Stop;  // when the stream ends without a finish part
  std::vector<std::string> reasoning;
  std::string reasoning_buffer;
  std::vector<ContentPart> parts;
  // Files the model made, then tool calls and the results the service
  // reports, each in arrival order.
  std::vector<ContentPart> file_parts;
  std::vector<ContentPart> tool_parts;
  // Metadata that came on a block's start or deltas (a signature can come
  // there rather than on the end): the last one given wins.
  std::optional<Json> text_metadata;
  std::optional<Json> reasoning_metadata;
  auto remember = [](std::optional<Json>& slot, const std::optional<Json>& metadata) {
    if (metadata) slot = metadata;
  };
  auto close_reasoning = [&](std::optional<Json> options) {
    reasoning.push_back(reasoning_buffer);
    std::optional<std::string> signature = reasoning_signature(options);
    parts.push_back(ContentPart::Reasoning{reasoning_buffer, std::move(signature), std::move(options)});
    reasoning_buffer.clear();
  };

  for (;;) {
    std::optional<StreamItem> item = co_await stream->next();
    if (!item) break;
    if (auto* error = std::get_if<CoreError>(&*item)) throw std::move(*error);
    StreamPart& part = std::get<StreamPart>(*item);
    bool finished = false;
    std::visit(
        [&](auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, StreamPart::TextStart>) {
            remember(text_metadata, p.provider_metadata);
          } else if constexpr (std::is_same_v<T, StreamPart::TextDelta>) {
            r.text += p.delta;
            remember(text_metadata, p.provider_metadata);
          } else if constexpr (std::is_same_v<T, StreamPart::TextEnd>) {
            remember(text_metadata, p.provider_metadata);
          } else if constexpr (std::is_same_v<T, StreamPart::ReasoningStart>) {
            remember(reasoning_metadata, p.provider_metadata);
          } else if constexpr (std::is_same_v<T, StreamPart::ReasoningDelta>) {
            reasoning_buffer += p.delta;
            remember(reasoning_metadata, p.provider_metadata);
          } else if constexpr (std::is_same_v<T, StreamPart::ReasoningEnd>) {
            std::optional<Json> metadata = p.provider_metadata ? p.provider_metadata : std::move(reasoning_metadata);
            reasoning_metadata.reset();
            if (!reasoning_buffer.empty()) {
              close_reasoning(std::move(metadata));
            } else if (metadata) {
              parts.push_back(ContentPart::Reasoning{std::string(), std::nullopt, std::move(metadata)});
            }
          } else if constexpr (std::is_same_v<T, StreamPart::ToolCall>) {
            r.tool_calls.push_back(GeneratedToolCall{p.tool_call_id, p.tool_name, p.input, p.provider_executed, p.dynamic,
                                                     p.thought_signature});
            tool_parts.push_back(
                ContentPart::ToolCall{p.tool_call_id, p.tool_name, p.input, p.thought_signature, p.provider_metadata});
          } else if constexpr (std::is_same_v<T, StreamPart::ToolResult>) {
            // A result the model reports is one the service produced itself.
            tool_parts.push_back(ContentPart::ToolResult{p.tool_call_id, p.result, p.tool_name, p.is_error, p.preliminary,
                                                         p.dynamic, p.provider_metadata});
          } else if constexpr (std::is_same_v<T, StreamPart::Source>) {
            r.sources.push_back(SourceEntry{p.id, p.source_type, p.url, p.title});
          } else if constexpr (std::is_same_v<T, StreamPart::File>) {
            file_parts.push_back(generated_file_part(p.data, p.media_type, p.provider_metadata));
            r.files.push_back(GeneratedFile{std::move(p.data), std::move(p.media_type)});
          } else if constexpr (std::is_same_v<T, StreamPart::StreamStart>) {
            r.warnings = p.warnings;
          } else if constexpr (std::is_same_v<T, StreamPart::ResponseMetadata>) {
            ResponseMetadata m;
            m.id = p.id;
            m.timestamp = p.timestamp;
            m.model_id = p.model_id;
            r.response = std::move(m);
          } else if constexpr (std::is_same_v<T, StreamPart::Finish>) {
            if (!reasoning_buffer.empty()) close_reasoning(std::exchange(reasoning_metadata, std::nullopt));
            r.finish_reason = p.finish_reason;
            r.raw_finish_reason = p.finish_reason.raw;
            r.usage = p.usage;
            r.provider_metadata = p.provider_metadata;
            finished = true;
          } else if constexpr (std::is_same_v<T, StreamPart::Error>) {
            throw CoreError(p.error);
          }
        },
        part.value);
    if (finished) break;
  }
  stream.reset();

  if (!r.text.empty()) parts.push_back(ContentPart::Text{r.text, std::move(text_metadata)});
  for (auto& part : file_parts) parts.push_back(std::move(part));
  for (auto& part : tool_parts) parts.push_back(std::move(part));
  if (!parts.empty()) r.response_messages.push_back(ModelMessage{Role::Assistant, MessageContent{std::move(parts)}});
  for (auto& text : reasoning) {
    r.reasoning_text += text;
    r.reasoning.push_back(ReasoningEntry{std::move(text)});
  }
  r.total_usage = r.usage;
  co_return r;
}

}  // namespace drelvo::core
