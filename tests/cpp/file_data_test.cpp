#include "core/model/file_data.hpp"

#include <gtest/gtest.h>

#include "core/json/json_read.hpp"
#include "core/json/json_writer.hpp"

using namespace drelvo::core;

namespace {

std::string read_back(std::string_view text, FileDataNames names = FileDataNames::BinaryFirst) {
  try {
    const FileData d = read_json_document(text, [&](JsonReader& r) { return read_file_data(r, names); });
    std::string out;
    JsonWriter(out).write(d);
    return out;
  } catch (const JsonReadError& e) {
    return e.display();
  }
}

std::string file_data_text(const GeneratedFileData& d) {
  std::string out;
  JsonWriter(out).write(d);
  return out;
}

}  // namespace

TEST(FileData, Reading) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"({"Binary":[]})", R"({"Binary":[]})"},
      {R"( { "Binary" : [0, 127, 255] } )", R"({"Binary":[0,127,255]})"},
      {R"({"Base64":"%% not base64"})", R"({"Base64":"%% not base64"})"},
      {R"({"Binary":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"Binary":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"Binary":"AAE="})", "invalid type: string \"AAE=\", expected a sequence at line 1 column 16"},
      {R"({"Binary":[],"Base64":""})", "expected value at line 1 column 12"},
      {R"("Base64")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {R"({"binary":[]})", "unknown variant `binary`, expected `Binary` or `Base64` at line 1 column 9"},
      {R"("other")", "unknown variant `other`, expected `Binary` or `Base64` at line 1 column 7"},
      {"[1]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.text), c.result) << c.text;
  EXPECT_EQ(read_back(R"({"bin":[]})", FileDataNames::Base64First),
            "unknown variant `bin`, expected `Base64` or `Binary` at line 1 column 6");
  EXPECT_EQ(read_back(R"({"Binary":[1]})", FileDataNames::Base64First), R"({"Binary":[1]})");
}

TEST(GeneratedFileData, Writing) {
  EXPECT_EQ(file_data_text(GeneratedFileData::Data{FileData::Binary{{0, 127, 255}}}), R"({"Data":{"data":{"Binary":[0,127,255]}}})");
  EXPECT_EQ(file_data_text(GeneratedFileData::Data{FileData::Base64{"AAE="}}), R"({"Data":{"data":{"Base64":"AAE="}}})");
  EXPECT_EQ(file_data_text(GeneratedFileData::Url{"https://x/y"}), R"({"Url":{"url":"https://x/y"}})");
  EXPECT_EQ(file_data_text(GeneratedFileData::Reference{}), R"({"Reference":{"reference":{}}})");
  EXPECT_EQ(file_data_text(GeneratedFileData::Reference{{{"openai", "file-1"}}}), R"({"Reference":{"reference":{"openai":"file-1"}}})");
  EXPECT_EQ(file_data_text(GeneratedFileData::Text{"t"}), R"({"Text":{"text":"t"}})");
}
