#include "core/model/generate_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateResult& r) {
  w.begin_object();
  w.member("content", r.content);
  w.member("finish_reason", r.finish_reason);
  w.member("usage", r.usage);
  w.member("warnings", r.warnings);
  w.member("provider_metadata", r.provider_metadata, IfAbsent::Null);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  if (r.request_body_text) w.key("request_body").raw(*r.request_body_text);
  else w.member("request_body", r.request_body, IfAbsent::Null);
  w.member("response_headers", r.response_headers, IfAbsent::Null);
  w.end_object();
}

void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w) {
  w.member(key, result);
}

}  // namespace drelvo::core
