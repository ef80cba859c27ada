#include "core/results/result_entries.hpp"

#include "core/json/json_writer.hpp"

namespace drelvo::core {

void write_json(JsonWriter& w, const ReasoningEntry& entry) { w.begin_object().member("text", entry.text).end_object(); }

void write_json(JsonWriter& w, const SourceEntry& entry) {
  w.begin_object();
  w.member("id", entry.id);
  w.member("source_type", entry.source_type);
  w.member("url", entry.url, IfAbsent::Omit);
  w.member("title", entry.title, IfAbsent::Omit);
  w.end_object();
}

void write_json(JsonWriter& w, const GeneratedFile& file) {
  w.begin_object().member("data", file.data).member("media_type", file.media_type).end_object();
}

}  // namespace drelvo::core
