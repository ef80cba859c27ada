#include "core/model/generate_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateResult& r) { write_generate_result(w, r, nullptr); }

void write_generate_result(JsonWriter& w, const GenerateResult& r, const WrittenText* usage) {
  w.begin_object();
  w.member("content"_key, r.content);
  w.member("finish_reason"_key, r.finish_reason);
  w.key("usage"_key);
  if (usage) {
    w.repeat(usage->from, usage->size);
  } else {
    w.write(r.usage);
  }
  w.member("warnings"_key, r.warnings);
  w.member("provider_metadata"_key, r.provider_metadata, IfAbsent::Null);
  w.key("response"_key);
  serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  if (r.request_body_text) w.key("request_body"_key).raw(*r.request_body_text);
  else w.member("request_body"_key, r.request_body, IfAbsent::Null);
  w.member("response_headers"_key, r.response_headers, IfAbsent::Null);
  w.end_object();
}

void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w) {
  w.member(key, result);
}

}  // namespace drelvo::core
