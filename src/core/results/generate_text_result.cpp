#include "core/results/generate_text_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateTextResultView& r) {
  w.begin_object();
  w.member("text"_key, r.text);
  w.member("tool_calls"_key, r.tool_calls);
  w.member("finish_reason"_key, r.finish_reason);
  w.key("usage"_key);
  const std::size_t usage_from = w.out().size();
  w.write(r.usage);
  const WrittenText usage{usage_from, w.out().size() - usage_from};
  w.member("warnings"_key, r.warnings);
  w.key("raw"_key);
  // Written straight from the answer, the usage is the answer's own.
  write_generate_result(w, r.raw, &r.usage == &r.raw.usage ? &usage : nullptr);
  w.member("reasoning"_key, r.reasoning);
  w.member("reasoning_text"_key, r.reasoning_text);
  w.member("sources"_key, r.sources);
  w.member("files"_key, r.files);
  w.member("response_messages"_key, r.response_messages);
  w.member("raw_finish_reason"_key, r.raw_finish_reason, IfAbsent::Null);
  w.member("provider_metadata"_key, r.provider_metadata, IfAbsent::Null);
  w.key("response"_key);
  serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  w.key("total_usage"_key);
  // A one-step call's total is its usage: its text is copied, not written again.
  if (&r.total_usage == &r.usage) {
    w.repeat(usage.from, usage.size);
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
