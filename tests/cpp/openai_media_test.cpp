#include <gtest/gtest.h>

#include <cstring>

#include "core/common/base64.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/openai/embedding_model.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image_model.hpp"
#include "providers/openai/media_request.hpp"
#include "providers/openai/speech_model.hpp"
#include "providers/openai/transcription_model.hpp"

using namespace drelvo;
using namespace drelvo::providers::openai;
using core::Json;
using core::parse_json_value;
using core::to_json_text;

namespace {

std::string b64_floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return core::base64_encode(bytes);
}

}  // namespace

TEST(OpenAIEmbedding, ReadsNumberArraysAndBase64Vectors) {
  const std::string body = R"({"data": [{"embedding": [0.5, -1, 2]}, {"embedding": ")" + b64_floats({0.25f, 3.5f}) +
                           R"("}], "usage": {"prompt_tokens": 12}})";
  const auto result = openai_embedding_result(body, {});
  ASSERT_EQ(result.embeddings.size(), 2u);
  EXPECT_EQ(result.embeddings[0], (std::vector<float>{0.5f, -1.0f, 2.0f}));
  EXPECT_EQ(result.embeddings[1], (std::vector<float>{0.25f, 3.5f}));
  ASSERT_TRUE(result.usage);
  EXPECT_EQ(result.usage->tokens, 12u);
}
