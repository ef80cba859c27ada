#include "core/results/generate_text_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateTextResultView& r) {
  w.begin_object();
  w.member("text", r.text);
  w.member("tool_calls", r.tool_calls);
  w.member("finish_reason", r.finish_reason);
  w.key("usage");
  const std::size_t usage_from = w.out().size();
  w.write(r.usage);
  const std::size_t usage_size = w.out().size() - usage_from;
  w.member("warnings", r.warnings);
  w.member("raw", r.raw);
  w.member("reasoning", r.reasoning);
  w.member("reasoning_text", r.reasoning_text);
  w.member("sources", r.sources);
  w.member("files", r.files);
  w.member("response_messages", r.response_messages);
  w.member("raw_finish_reason", r.raw_finish_reason, IfAbsent::Null);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  w.key("total_usage");
  // A one-step call's total is its usage: its text is copied, not written again.
  if (&r.total_usage == &r.usage) {
    w.repeat(usage_from, usage_size);
  } else {
    w.write(r.total_usage);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const GenerateTextResult& r) {
  write_json(w, GenerateTextResultView{r.text, r.tool_calls, r.finish_reason, r.usage, r.warnings, r.raw, r.reasoning,
                                       r.reasoning_text, r.sources, r.files, r.response_messages, r.raw_finish_reason,
                                       r.provider_metadata, r.response, r.total_usage});
}

std::string serialize_generate_text_result(const GenerateTextResult& result) { return json_text(result); }

}  // namespace drelvo::core
