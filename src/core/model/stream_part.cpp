#include "core/model/stream_part.hpp"

#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

using S = StreamPart;

constexpr std::string_view kPartKindNames[] = {
    "TextStart",      "TextDelta",    "TextEnd",          "StreamStart",    "Finish",         "Error",
    "ToolInputStart", "ToolInputDelta", "ToolInputEnd",   "ToolCall",       "ToolResult",     "File",
    "ReasoningStart", "ReasoningDelta", "ReasoningEnd",   "ResponseMetadata", "Source",       "Raw",
};
static_assert(std::size(kPartKindNames) == std::variant_size_v<S::Kind>);

// The inner object of each kind that is not shared with OutputContent.
void write_inner(JsonWriter& w, const S::TextStart& p) {
  w.begin_object().member("id", p.id).member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::TextDelta& p) {
  w.begin_object().member("id", p.id).member("delta", p.delta);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::TextEnd& p) {
  w.begin_object().member("id", p.id).member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::StreamStart& p) { w.begin_object().member("warnings", p.warnings).end_object(); }
void write_inner(JsonWriter& w, const S::Finish& p) {
  w.begin_object().member("finish_reason", p.finish_reason).member("usage", p.usage);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null).end_object();
}
void write_inner(JsonWriter& w, const S::Error& p) {
  w.begin_object().key("error");
  serialize_core_error(p.error, w);
  w.end_object();
}
void write_inner(JsonWriter& w, const S::ToolInputStart& p) {
  w.begin_object().member("id", p.id).member("tool_name", p.tool_name);
  w.member("provider_executed", p.provider_executed, IfAbsent::Omit);
  w.member("dynamic", p.dynamic, IfAbsent::Omit);
  w.member("title", p.title, IfAbsent::Omit);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::ToolInputDelta& p) {
  w.begin_object().member("id", p.id).member("delta", p.delta);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::ToolInputEnd& p) {
  w.begin_object().member("id", p.id).member("provider_metadata", p.provider_metadata, IfAbsent::Omit).end_object();
}
void write_inner(JsonWriter& w, const S::ReasoningStart& p) {
  w.begin_object().member("id", p.id).member("provider_metadata", p.provider_metadata, IfAbsent::Null).end_object();
}
void write_inner(JsonWriter& w, const S::ReasoningDelta& p) {
  w.begin_object().member("id", p.id).member("delta", p.delta);
  w.member("provider_metadata", p.provider_metadata, IfAbsent::Null).end_object();
}
void write_inner(JsonWriter& w, const S::ReasoningEnd& p) {
  w.begin_object().member("id", p.id).member("provider_metadata", p.provider_metadata, IfAbsent::Null).end_object();
}
void write_inner(JsonWriter& w, const S::ResponseMetadata& p) {
  serialize_response_metadata(p, ResponseMetadataForm::LanguageModel, w);
}
void write_inner(JsonWriter& w, const S::Raw& p) { w.begin_object().member("raw_value", p.raw_value).end_object(); }
// ToolCall, ToolResult, File and Source: as in OutputContent.
template <class T>
  requires requires(JsonWriter& w, const T& p) { write_json(w, p); }
void write_inner(JsonWriter& w, const T& p) {
  write_json(w, p);
}

}  // namespace

void write_json(JsonWriter& w, const StreamPart& part) {
  w.begin_object().key(kPartKindNames[part.value.index()]);
  std::visit([&](const auto& k) { write_inner(w, k); }, part.value);
  w.end_object();
}

void serialize_stream_part(const StreamPart& part, std::string& buffer) {
  JsonWriter w(buffer);
  write_json(w, part);
}

}  // namespace drelvo::core
