#include "core/results/stream_text_result_aggregated.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const StreamTextResultAggregated& r) {
  w.begin_object();
  w.member("text", r.text);
  w.member("reasoning", r.reasoning);
  w.member("reasoning_text", r.reasoning_text);
  w.member("tool_calls", r.tool_calls);
  w.member("sources", r.sources);
  w.member("files", r.files);
  w.member("finish_reason", r.finish_reason);
  w.member("raw_finish_reason", r.raw_finish_reason, IfAbsent::Null);
  w.member("usage", r.usage);
  w.member("total_usage", r.total_usage);
  w.member("warnings", r.warnings);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.key("response");
  if (r.response) {
    serialize_response_metadata(*r.response, ResponseMetadataForm::LanguageModel, w);
  } else {
    w.null();
  }
  w.member("response_messages", r.response_messages);
  w.end_object();
}

std::string serialize_stream_text_result_aggregated(const StreamTextResultAggregated& result) { return json_text(result); }

}  // namespace drelvo::core
