#include "core/results/generate_text_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateTextResultView& r) {
  w.begin_object();
  w.member("text", r.text);
  w.member("tool_calls", r.tool_calls);
  w.member("finish_reason", r.finish_reason);
  w.member("usage", r.usage);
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
  w.member("total_usage", r.total_usage);
  w.end_object();
}

void write_json(JsonWriter& w, const GenerateTextResult& r) {
  write_json(w, GenerateTextResultView{r.text, r.tool_calls, r.finish_reason, r.usage, r.warnings, r.raw, r.reasoning,
                                       r.reasoning_text, r.sources, r.files, r.response_messages, r.raw_finish_reason,
                                       r.provider_metadata, r.response, r.total_usage});
}

std::string serialize_generate_text_result(const GenerateTextResult& result) { return json_text(result); }

}  // namespace drelvo::core
