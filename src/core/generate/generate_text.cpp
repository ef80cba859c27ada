#include "core/generate/generate_text.hpp"

#include <algorithm>
#include <chrono>

#include "core/json/json_writer.hpp"

#include "core/common/logging.hpp"
#include "core/generate/call_preparation.hpp"
#include "core/recording/outcomes.hpp"

namespace drelvo::core {
namespace {

std::string_view finish_reason_event_name(UnifiedFinishReason r) {
  switch (r) {
    case UnifiedFinishReason::Stop: return "Stop";
    case UnifiedFinishReason::Length: return "Length";
    case UnifiedFinishReason::ContentFilter: return "ContentFilter";
    case UnifiedFinishReason::ToolCalls: return "ToolCalls";
    case UnifiedFinishReason::Error: return "Error";
    case UnifiedFinishReason::Other: break;
  }
  return "Other";
}

void log_generate_end(std::uint64_t duration_ms, std::string_view finish_reason) {
  log_event(generate_log(), LogLevel::Info, "generate_end",
            {{"ok", true}, {"duration_ms", duration_ms}, {"finish_reason", finish_reason}});
}

// What a result document derives from the answer's content; the rest it
// takes from the answer as it is.
struct ContentDerived {
  std::string text;
  std::vector<GeneratedToolCall> tool_calls;
  std::vector<ReasoningEntry> reasoning;
  std::string reasoning_text;
  std::vector<SourceEntry> sources;
  std::vector<GeneratedFile> files;
  std::vector<ModelMessage> response_messages;
};

ContentDerived derive_from_content(const GenerateResult& answer) {
  ContentDerived r;
  std::vector<ContentPart> parts;
  for (const auto& item : answer.content) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          // Items keep their provider metadata in the message as provider
          // options: the next turn sends signatures and service-run parts back.
          if constexpr (std::is_same_v<T, OutputContent::Text>) {
            r.text += c.text;
            parts.push_back(ContentPart::Text{c.text, c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::ToolCall>) {
            r.tool_calls.push_back(GeneratedToolCall{c.tool_call_id, c.tool_name, c.input, c.provider_executed, c.dynamic,
                                                     c.thought_signature});
            parts.push_back(ContentPart::ToolCall{c.tool_call_id, c.tool_name, c.input, c.thought_signature,
                                                  c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::Source>) {
            r.sources.push_back(SourceEntry{c.id, c.source_type, c.url, c.title});
          } else if constexpr (std::is_same_v<T, OutputContent::Reasoning>) {
            r.reasoning.push_back(ReasoningEntry{c.text});
            r.reasoning_text += c.text;
            parts.push_back(ContentPart::Reasoning{c.text, reasoning_signature(c.provider_metadata), c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::File>) {
            r.files.push_back(GeneratedFile{c.data, c.media_type});
          } else if constexpr (std::is_same_v<T, OutputContent::ToolResult>) {
            // A result the model reports is one the service produced itself.
            parts.push_back(ContentPart::ToolResult{c.tool_call_id, c.result, c.tool_name, c.is_error, c.preliminary,
                                                    c.dynamic, c.provider_metadata});
          }
        },
        item.value);
  }
  r.response_messages.push_back(ModelMessage{Role::Assistant, MessageContent{std::move(parts)}});
  return r;
}

}  // namespace

GenerateTextResult build_generate_text_result(GenerateResult answer) {
  ContentDerived d = derive_from_content(answer);
  GenerateTextResult r;
  r.text = std::move(d.text);
  r.tool_calls = std::move(d.tool_calls);
  r.reasoning = std::move(d.reasoning);
  r.reasoning_text = std::move(d.reasoning_text);
  r.sources = std::move(d.sources);
  r.files = std::move(d.files);
  r.response_messages = std::move(d.response_messages);
  r.finish_reason = answer.finish_reason;
  r.raw_finish_reason = answer.finish_reason.raw;
  r.usage = answer.usage;
  r.total_usage = answer.usage;
  r.warnings = answer.warnings;
  r.provider_metadata = answer.provider_metadata;
  r.response.id = answer.response.id;
  r.response.timestamp = answer.response.timestamp;
  r.response.model_id = answer.response.model_id;
  r.raw = std::move(answer);
  return r;
}

std::string serialize_generate_text_answer(const GenerateResult& answer) {
  std::string out;
  // Most documents fit, so the text is not moved as it grows.
  out.reserve(4096);
  serialize_generate_text_answer(answer, out);
  return out;
}

void serialize_generate_text_answer(const GenerateResult& answer, std::string& out) {
  JsonWriter w(out);
  const bool text_only = std::all_of(answer.content.begin(), answer.content.end(), [](const OutputContent& item) {
    return std::holds_alternative<OutputContent::Text>(item.value);
  });
  if (text_only) {
    // The common answer: nothing to derive but the text, and the response
    // message written from the answer's own items.
    static const std::vector<GeneratedToolCall> no_calls;
    static const std::vector<ReasoningEntry> no_reasoning;
    static const std::vector<SourceEntry> no_sources;
    static const std::vector<GeneratedFile> no_files;
    std::string joined;
    std::string_view text;
    if (answer.content.size() == 1) {
      text = std::get<OutputContent::Text>(answer.content.front().value).text;
    } else {
      for (const auto& item : answer.content) joined += std::get<OutputContent::Text>(item.value).text;
      text = joined;
    }
    write_json(w, GenerateTextResultView{text, no_calls, answer.finish_reason, answer.usage, answer.warnings, answer,
                                         no_reasoning, "", no_sources, no_files, nullptr, answer.finish_reason.raw,
                                         answer.provider_metadata, answer.response, answer.usage});
    return;
  }
  const ContentDerived d = derive_from_content(answer);
  // The usage is the call's total too; the answer's own parts are written
  // where they lie.
  write_json(w, GenerateTextResultView{d.text, d.tool_calls, answer.finish_reason, answer.usage, answer.warnings, answer,
                                       d.reasoning, d.reasoning_text, d.sources, d.files, &d.response_messages,
                                       answer.finish_reason.raw, answer.provider_metadata, answer.response,
                                       answer.usage});
}

AnswerCall::AnswerCall(const LanguageModelPtr& model, ModelPrompt&& prompt, GenerateTextOptions&& options)
    : prepared(prepare_call(model, std::move(prompt), std::move(options))), start(std::chrono::steady_clock::now()) {}

void AnswerCall::failed(const CoreError& e) const {
  if (prepared.recorder) prepared.recorder->set_outcome(prepared.call_id, outcome_from_error(e));
}

void AnswerCall::finish(GenerateResult& answer) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log_generate_end(static_cast<std::uint64_t>(elapsed.count()), finish_reason_event_name(answer.finish_reason.unified));
  if (prepared.recorder) prepared.recorder->set_success(prepared.call_id, answer.finish_reason, answer.usage);
  answer.warnings.insert(answer.warnings.begin(), std::make_move_iterator(prepared.warnings.begin()),
                         std::make_move_iterator(prepared.warnings.end()));
}

boost::asio::awaitable<GenerateResult> core_generate_answer(LanguageModelPtr model, ModelPrompt prompt,
                                                            GenerateTextOptions options) {
  const auto call = std::make_unique<AnswerCall>(model, std::move(prompt), std::move(options));
  GenerateResult answer;
  try {
    answer = co_await model->do_generate(call->prepared.options);
  } catch (const CoreError& e) {
    call->failed(e);
    throw;
  }
  call->finish(answer);
  co_return answer;
}

boost::asio::awaitable<GenerateTextResult> core_generate_text(LanguageModelPtr model, ModelPrompt prompt,
                                                              GenerateTextOptions options) {
  co_return build_generate_text_result(co_await core_generate_answer(std::move(model), std::move(prompt),
                                                                     std::move(options)));
}

}  // namespace drelvo::core
