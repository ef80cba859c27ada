#include "core/model/generate_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateResult& r) {
  AnswerTexts written;
  write_generate_result(w, r, written);
}

void write_generate_result(JsonWriter& w, const GenerateResult& r, AnswerTexts& written) {
  w.begin_object();
  w.key("content"_key);
  write_answer_content(w, r.content, written.text);
  w.key("finish_reason"_key).once(written.finish_reason, [&] { w.write(r.finish_reason); });
  w.key("usage"_key).once(written.usage, [&] { w.write(r.usage); });
  w.member("warnings"_key, r.warnings);
  w.key("provider_metadata"_key).once(written.provider_metadata, [&] { w.write(r.provider_metadata); });
  w.key("response"_key).once(written.response, [&] {
    serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  });
  w.member("request_body"_key, r.request_body);
  w.member("response_headers"_key, r.response_headers, IfAbsent::Null);
  w.end_object();
}

void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w) {
  w.member(key, result);
}

}  // namespace drelvo::core
