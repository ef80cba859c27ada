#include "core/model/output_content.hpp"

#include "core/json/json_writer.hpp"
#include "core/model/generated_tool_call.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const OutputContent::ToolCall& c) {
  w.begin_object();
  write_tool_call_members(w, c);
  w.member("provider_metadata"_key, c.provider_metadata, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const OutputContent::Source& s) {
  w.begin_object();
  w.member("id"_key, s.id);
  w.member("source_type"_key, s.source_type);
  w.member("url"_key, s.url, IfAbsent::Null);
  w.member("title"_key, s.title, IfAbsent::Null);
  w.member("provider_metadata"_key, s.provider_metadata, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const OutputContent::File& f) {
  w.begin_object();
  w.member("data"_key, f.data);
  w.member("media_type"_key, f.media_type);
  w.member("provider_metadata"_key, f.provider_metadata, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const OutputContent::ToolResult& r) {
  w.begin_object();
  w.member("tool_call_id"_key, r.tool_call_id);
  w.member("tool_name"_key, r.tool_name);
  w.member("result"_key, r.result);
  w.member("is_error"_key, r.is_error, IfAbsent::Omit);
  w.member("preliminary"_key, r.preliminary, IfAbsent::Omit);
  w.member("dynamic"_key, r.dynamic, IfAbsent::Omit);
  w.member("provider_metadata"_key, r.provider_metadata, IfAbsent::Omit);
  w.end_object();
}

namespace {

constexpr JsonKey kKindKeys[] = {"Text"_key, "ToolCall"_key, "Source"_key, "Reasoning"_key, "File"_key, "ToolResult"_key};

// The text is written once and copied where the document holds it again.
void write_json(JsonWriter& w, const OutputContent::Text& t, WrittenText& text) {
  w.begin_object();
  w.key("text"_key).once(text, [&] { w.string(t.text); });
  w.member("provider_metadata"_key, t.provider_metadata, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const OutputContent::Reasoning& r) {
  w.begin_object();
  w.member("text"_key, r.text);
  w.member("provider_metadata"_key, r.provider_metadata, IfAbsent::Null);
  w.end_object();
}

void write_item(JsonWriter& w, const OutputContent& item, WrittenText& text) {
  w.begin_object();
  w.key(kKindKeys[item.value.index()]);
  std::visit(
      [&](const auto& k) {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, OutputContent::Text>) {
          write_json(w, k, text);
        } else {
          write_json(w, k);
        }
      },
      item.value);
  w.end_object();
}

}  // namespace

void write_json(JsonWriter& w, const OutputContent& item) {
  WrittenText text;
  write_item(w, item, text);
}

void write_answer_content(JsonWriter& w, const std::vector<OutputContent>& content, WrittenText& text) {
  w.begin_array();
  for (const OutputContent& item : content) {
    WrittenText own;
    write_item(w, item, content.size() == 1 ? text : own);
  }
  w.end_array();
}

}  // namespace drelvo::core
