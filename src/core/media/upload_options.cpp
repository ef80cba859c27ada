/*
 * Reads the options of a file upload from JSON through constant tables that pair each key with the
 * member it fills. The generic record readers take such a table and the object to fill, so the
 * functions at the end only connect a type to its table. File content goes through a choice table
 * first, which picks one of two shapes by name.
 */
#include "core/media/upload_options.hpp"

#include "core/json/json_read.hpp"
#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kUploadDataFields[] = {required<&UploadFileData::Data::data>("data")};
constexpr FieldInfo kUploadTextFields[] = {required<&UploadFileData::Text::text>("text")};
// Names, records and the alternatives of `UploadFileData::value` share one order: position 1 is
// "Text" in all three.
constexpr std::string_view kUploadFileDataNames[] = {"Data", "Text"};
constexpr RecordInfo kUploadFileDataKinds[] = {
    {"struct variant UploadFileData::Data", kUploadDataFields},
    {"struct variant UploadFileData::Text", kUploadTextFields},
};
constexpr RecordChoiceInfo kUploadFileData{kUploadFileDataNames, kUploadFileDataKinds};

// A member without an entry here, such as `cancel_signal`, is not filled from the document.
constexpr FieldInfo kUploadFileCallOptionsFields[] = {
    required<&UploadFileCallOptions::data>("data"),
    required<&UploadFileCallOptions::media_type>("media_type"),
    optional<&UploadFileCallOptions::filename>("filename"),
    optional<&UploadFileCallOptions::provider_options>("provider_options"),
    defaulted<&UploadFileCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kUploadFileCallOptions{"struct UploadFileCallOptions", kUploadFileCallOptionsFields};

}  // namespace

void read_json(JsonReader& r, UploadFileData& out) { read_record_choice(r, out.value, kUploadFileData); }
void from_json_value(const Json& v, UploadFileData& out) { record_choice_from_value(v, out.value, kUploadFileData); }
void read_json(JsonReader& r, UploadFileCallOptions& out) { read_record(r, &out, kUploadFileCallOptions); }
UploadFileCallOptions parse_upload_file_call_options(std::string_view text) {
  return read_document<UploadFileCallOptions>(text);
}

}  // namespace drelvo::core
