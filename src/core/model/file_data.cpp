#include "core/model/file_data.hpp"

#include "core/json/json_read.hpp"
#include "core/json/keyed_choice.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kBinaryFirst[] = {"Binary", "Base64"};
constexpr std::string_view kBase64First[] = {"Base64", "Binary"};

}  // namespace

FileData read_file_data(JsonReader& r, FileDataNames names) {
  const bool base64_first = names == FileDataNames::Base64First;
  const std::size_t index = open_keyed_choice(r, base64_first ? kBase64First : kBinaryFirst, "newtype variant");
  const bool binary = (index == 0) != base64_first;
  FileData out;
  if (binary) {
    FileData::Binary b;
    read_json(r, b.bytes);
    out = std::move(b);
  } else {
    out = FileData::Base64{r.read_string()};
  }
  close_keyed_choice(r);
  return out;
}

void read_json(JsonReader& r, FileData& out) { out = read_file_data(r); }

void from_json_value(const Json& v, FileData& out) {
  const auto [index, content] = keyed_choice_from_value(v, kBinaryFirst, "newtype variant");
  if (index == 0) {
    FileData::Binary b;
    from_json_value(*content, b.bytes);
    out = std::move(b);
  } else {
    FileData::Base64 b;
    from_json_value(*content, b.text);
    out = std::move(b);
  }
}

void write_json(JsonWriter& w, const FileData& data) {
  w.begin_object();
  if (const auto* b = std::get_if<FileData::Binary>(&data.value)) {
    w.member("Binary", b->bytes);
  } else {
    w.member("Base64", std::get<FileData::Base64>(data.value).text);
  }
  w.end_object();
}

namespace {

constexpr std::string_view kGeneratedNames[] = {"Data", "Url", "Reference", "Text"};

void write_inner(JsonWriter& w, const GeneratedFileData::Data& d) { w.member("data", d.data); }
void write_inner(JsonWriter& w, const GeneratedFileData::Url& d) { w.member("url", d.url); }
void write_inner(JsonWriter& w, const GeneratedFileData::Reference& d) { w.member("reference", d.reference); }
void write_inner(JsonWriter& w, const GeneratedFileData::Text& d) { w.member("text", d.text); }

}  // namespace

void write_json(JsonWriter& w, const GeneratedFileData& data) {
  w.begin_object().key(kGeneratedNames[data.value.index()]).begin_object();
  std::visit([&](const auto& d) { write_inner(w, d); }, data.value);
  w.end_object().end_object();
}

}  // namespace drelvo::core
