// The small records listed by the text generation results: reasoning
// entries, source entries and generated files.
#pragma once

#include <optional>
#include <string>

#include "core/model/file_data.hpp"

namespace drelvo::core {

class JsonWriter;

struct ReasoningEntry {
  std::string text;
};

struct SourceEntry {
  std::string id;
  std::string source_type;
  std::optional<std::string> url;    // left out when absent
  std::optional<std::string> title;  // left out when absent
};

struct GeneratedFile {
  GeneratedFileData data;
  std::string media_type;
};

void write_json(JsonWriter& w, const ReasoningEntry& entry);
void write_json(JsonWriter& w, const SourceEntry& entry);
void write_json(JsonWriter& w, const GeneratedFile& file);

}  // namespace drelvo::core
