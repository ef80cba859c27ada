#include "core/model/generate_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

// What a plain answer does not hold, written out of the common road.
[[gnu::noinline]] void write_content(JsonWriter& w, const std::vector<OutputContent>& content) {
  w.member("content"_key, content);
}
[[gnu::cold, gnu::noinline]] void write_warnings(JsonWriter& w, const std::vector<Warning>& warnings) {
  w.member("warnings"_key, warnings);
}
[[gnu::noinline]] void write_request_body(JsonWriter& w, const std::optional<Json>& body) {
  w.member("request_body"_key, body, IfAbsent::Null);
}

}  // namespace

void write_json(JsonWriter& w, const GenerateResult& r) {
  AnswerTexts written;
  write_generate_result(w, r, written);
}

void write_generate_result(JsonWriter& w, const GenerateResult& r, AnswerTexts& written) {
  w.begin_object();
  const auto* lone = r.content.size() == 1 ? std::get_if<OutputContent::Text>(&r.content.front().value) : nullptr;
  if (lone && written.text.size != 0) {
    // As the item's own writer writes it, its text copied.
    w.opening(R"("content":[{"Text":{"text":)");
    w.repeat(written.text.from, written.text.size);
    w.member("provider_metadata"_key, lone->provider_metadata, IfAbsent::Omit);
    w.closing("}}]");
  } else {
    write_content(w, r.content);
  }
  w.key("finish_reason"_key);
  w.once(written.finish_reason, [&] { w.write(r.finish_reason); });
  w.key("usage"_key);
  w.once(written.usage, [&] { w.write(r.usage); });
  if (r.warnings.empty()) [[likely]] {
    w.members(R"(,"warnings":[])");
  } else {
    write_warnings(w, r.warnings);
  }
  w.key("provider_metadata"_key);
  w.once(written.provider_metadata, [&] { w.write(r.provider_metadata); });
  w.key("response"_key);
  w.once(written.response, [&] { serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w); });
  if (r.request_body_text) w.key("request_body"_key).raw(*r.request_body_text);
  else write_request_body(w, r.request_body);
  w.member("response_headers"_key, r.response_headers, IfAbsent::Null);
  w.end_object();
}

void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w) {
  w.member(key, result);
}

}  // namespace drelvo::core
