#include "core/results/generate_object_result.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const GenerateObjectResult& r) {
  w.begin_object();
  w.member("object", r.object);
  w.member("finish_reason", r.finish_reason);
  w.member("raw_finish_reason", r.raw_finish_reason, IfAbsent::Null);
  w.member("usage", r.usage);
  w.member("warnings", r.warnings);
  w.member("reasoning", r.reasoning, IfAbsent::Null);
  w.member("provider_metadata", r.provider_metadata);
  w.key("response");
  serialize_response_metadata(r.response, ResponseMetadataForm::LanguageModel, w);
  w.member("raw", r.raw);
  w.end_object();
}

std::string serialize_generate_object_result(const GenerateObjectResult& result) { return json_text(result); }

}  // namespace drelvo::core
