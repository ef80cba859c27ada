#include "core/results/generate_text_result.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/generate/call_preparation.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

// The text of an answer whose content is one text item, the common answer.
const OutputContent::Text* lone_text(const GenerateResult& answer) {
  if (answer.content.size() != 1) return nullptr;
  return std::get_if<OutputContent::Text>(&answer.content.front().value);
}

}  // namespace

GenerateTextResult::GenerateTextResult(GenerateResult answer) {
  auto d = std::make_shared<Held>(std::move(answer));
  const bool one_text = lone_text(d->answer) != nullptr;
  auto& parts = d->response_messages.emplace_back(ModelMessage{Role::Assistant, {}})
                    .content.value.emplace<std::vector<ContentPart>>();
  parts.reserve(d->answer.content.size());
  for (const auto& item : d->answer.content) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, OutputContent::Text>) {
            if (!one_text) d->text += c.text;
            parts.push_back(ContentPart::Text{c.text, c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::ToolCall>) {
            d->tool_calls.push_back(GeneratedToolCall{c.tool_call_id, c.tool_name, c.input, c.provider_executed,
                                                      c.dynamic, c.thought_signature});
            parts.push_back(ContentPart::ToolCall{c.tool_call_id, c.tool_name, c.input, c.thought_signature,
                                                  c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::Source>) {
            d->sources.push_back(SourceEntry{c.id, c.source_type, c.url, c.title});
          } else if constexpr (std::is_same_v<T, OutputContent::Reasoning>) {
            d->reasoning.push_back(ReasoningEntry{c.text});
            d->reasoning_text += c.text;
            parts.push_back(ContentPart::Reasoning{c.text, reasoning_signature(c.provider_metadata), c.provider_metadata});
          } else if constexpr (std::is_same_v<T, OutputContent::File>) {
            d->files.push_back(GeneratedFile{c.data, c.media_type});
            parts.push_back(generated_file_part(c.data, c.media_type, c.provider_metadata));
          } else if constexpr (std::is_same_v<T, OutputContent::ToolResult>) {
            // A result the model reports is one the service produced itself.
            parts.push_back(ContentPart::ToolResult{c.tool_call_id, c.result, c.tool_name, c.is_error, c.preliminary,
                                                    c.dynamic, c.provider_metadata});
          }
        },
        item.value);
  }
  held_ = std::move(d);
}

const GenerateTextResult::Held GenerateTextResult::kNoAnswer;

std::string_view GenerateTextResult::text() const {
  if (const OutputContent::Text* lone = lone_text(raw())) return lone->text;
  return held().text;
}

void write_json(JsonWriter& w, const GenerateTextResult& r) {
  // What the document holds more than once (the answer's own members under
  // "raw", the total usage of one call) is written once and copied after.
  AnswerTexts shared;
  w.begin_object();
  w.key("text"_key).once(shared.text, [&] { w.string(r.text()); });
  w.member("tool_calls"_key, r.tool_calls());
  w.key("finish_reason"_key).once(shared.finish_reason, [&] { w.write(r.finish_reason()); });
  w.key("usage"_key).once(shared.usage, [&] { w.write(r.usage()); });
  w.member("warnings"_key, r.warnings());
  w.key("raw"_key);
  write_generate_result(w, r.raw(), shared);
  w.member("reasoning"_key, r.reasoning());
  w.member("reasoning_text"_key, r.reasoning_text());
  w.member("sources"_key, r.sources());
  w.member("files"_key, r.files());
  w.member("response_messages"_key, r.response_messages());
  w.member("raw_finish_reason"_key, r.raw_finish_reason(), IfAbsent::Null);
  w.key("provider_metadata"_key).once(shared.provider_metadata, [&] { w.write(r.provider_metadata()); });
  w.key("response"_key).once(shared.response, [&] {
    serialize_response_metadata(r.response(), ResponseMetadataForm::LanguageModel, w);
  });
  w.key("total_usage"_key).once(shared.usage, [&] { w.write(r.total_usage()); });
  w.end_object();
}

void serialize_generate_text_result(const GenerateTextResult& result, std::string& out) {
  JsonWriter w(out);
  write_json(w, result);
}

std::string serialize_generate_text_result(const GenerateTextResult& result) {
  std::string out;
  serialize_generate_text_result(result, out);
  return out;
}

}  // namespace drelvo::core
