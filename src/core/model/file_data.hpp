// Inline file bytes (`FileData`: the bytes, or their base64 text kept as
// given) and the content of a generated file (`GeneratedFileData`: inline,
// a URL, provider references, or text).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;

struct FileData {
  struct Binary {
    std::vector<std::uint8_t> bytes;
  };
  struct Base64 {
    std::string text;  // never decoded, checked or re-encoded here
  };
  using Kind = std::variant<Binary, Base64>;
  Kind value;

  FileData() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, FileData>)
  FileData(T&& kind) : value(std::forward<T>(kind)) {}
};

struct GeneratedFileData {
  struct Data {
    FileData data;
  };
  struct Url {
    std::string url;
  };
  struct Reference {
    StringMap<std::string> reference;  // provider name to that provider's file id
  };
  struct Text {
    std::string text;
  };
  using Kind = std::variant<Data, Url, Reference, Text>;
  Kind value;

  GeneratedFileData() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, GeneratedFileData>)
  GeneratedFileData(T&& kind) : value(std::forward<T>(kind)) {}
};

// The order in which an unknown-variant error lists the two names; the
// file inputs of the image and video options list `Base64` first.
enum class FileDataNames : std::uint8_t { BinaryFirst, Base64First };

// {"Binary":[bytes]} or {"Base64":"text"}; a bare name fails expecting a
// newtype variant.
FileData read_file_data(JsonReader& r, FileDataNames names = FileDataNames::BinaryFirst);
void read_json(JsonReader& r, FileData& out);
void from_json_value(const Json& v, FileData& out);

// {"Binary":[..]} / {"Base64":".."}; {"Data":{"data":..}}, {"Url":{"url":..}},
// {"Reference":{"reference":{..}}}, {"Text":{"text":..}}.
void write_json(JsonWriter& w, const FileData& data);
void write_json(JsonWriter& w, const GeneratedFileData& data);

}  // namespace drelvo::core
