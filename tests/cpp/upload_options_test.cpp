#include "core/media/upload_options.hpp"

#include <gtest/gtest.h>

#include "read_failure.hpp"

using namespace drelvo::core;

TEST(UploadOptions, DataKinds) {
  const auto bytes = parse_upload_file_call_options(
      R"({"data":{"Data":{"data":{"Base64":"JVBERg=="},"x":1}},"media_type":"application/pdf","filename":"a.pdf"})");
  EXPECT_EQ(std::get<FileData::Base64>(std::get<UploadFileData::Data>(bytes.data.value).data.value).text, "JVBERg==");
  EXPECT_EQ(bytes.filename, "a.pdf");
  EXPECT_FALSE(bytes.provider_options);

  const auto text = parse_upload_file_call_options(R"([{"Text":["hello"]},"text/plain",null,{"openai":{}}])");
  EXPECT_EQ(std::get<UploadFileData::Text>(text.data.value).text, "hello");
  EXPECT_TRUE(text.provider_options->contains("openai"));
}

TEST(UploadOptions, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"data":"Data","media_type":"a"})", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      {R"({"data":{"data":{}},"media_type":"a"})", "unknown variant `data`, expected `Data` or `Text` at line 1 column 15"},
      // Inside an upload the bytes' kinds are named in their own order.
      {R"({"data":{"Data":{"data":{"base64":""}}},"media_type":"a"})",
       "unknown variant `base64`, expected `Binary` or `Base64` at line 1 column 33"},
      {R"({"data":{"Text":{"text":"t"}}})", "missing field `media_type` at line 1 column 30"},
      {R"({"media_type":"a"})", "missing field `data` at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(parse_upload_file_call_options, c.text), c.error) << c.text;
}
