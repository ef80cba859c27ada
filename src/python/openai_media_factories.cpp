#include "python/openai_media_factories.hpp"

#include <memory>
#include <optional>
#include <string>

#include "providers/openai/config.hpp"
#include "providers/openai/embedding_model.hpp"
#include "providers/openai/files.hpp"
#include "providers/openai/image_model.hpp"
#include "providers/openai/speech_model.hpp"
#include "providers/openai/transcription_model.hpp"
#include "python/media_classes.hpp"

namespace drelvo::python {
namespace {

providers::openai::OpenAICompatConfig config_of(std::string api_key, const std::optional<std::string>& base_url) {
  auto config = providers::openai::openai_compat_config_new(std::move(api_key));
  if (base_url) config = providers::openai::openai_compat_config_with_base_url(std::move(config), *base_url);
  return config;
}

// The arguments (api_key, model_id, base_url=None), read in that order.
providers::openai::OpenAIModelSettings settings_of(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  return providers::openai::openai_model_new(config_of(std::move(api_key), base_url), std::move(model_id));
}

PyRef openai_embedding(Call& call) {
  return new_embedding_model(std::make_shared<providers::openai::OpenAIEmbeddingModel>(settings_of(call)));
}

PyRef openai_speech(Call& call) {
  return new_speech_model(std::make_shared<providers::openai::OpenAISpeechModel>(settings_of(call)));
}

PyRef openai_image(Call& call) { return new_image_model(std::make_shared<providers::openai::OpenAIImageModel>(settings_of(call))); }

PyRef openai_transcription(Call& call) {
  return new_transcription_model(std::make_shared<providers::openai::OpenAITranscriptionModel>(settings_of(call)));
}

PyRef openai_files(Call& call) {
  std::string api_key = call.str(0);
  const std::optional<std::string> base_url = call.optional_str(1);
  return new_files(std::make_shared<providers::openai::OpenAIFiles>(providers::openai::openai_files_new(config_of(std::move(api_key), base_url))));
}

}  // namespace

constexpr FunctionDef kOpenaiEmbedding{"openai_embedding",
                                       "openai_embedding(api_key, model_id, base_url=None)\n--\n\n"
                                       "An OpenAI embedding model.",
                                       openai_embedding};

constexpr FunctionDef kOpenaiSpeech{"openai_speech",
                                    "openai_speech(api_key, model_id, base_url=None)\n--\n\n"
                                    "An OpenAI speech (text-to-speech) model.",
                                    openai_speech};

constexpr FunctionDef kOpenaiImage{"openai_image",
                                   "openai_image(api_key, model_id, base_url=None)\n--\n\n"
                                   "An OpenAI image model.",
                                   openai_image};

constexpr FunctionDef kOpenaiTranscription{"openai_transcription",
                                           "openai_transcription(api_key, model_id, base_url=None)\n--\n\n"
                                           "An OpenAI transcription model; a realtime one also serves\n"
                                           "`start_transcription_session`.",
                                           openai_transcription};

constexpr FunctionDef kOpenaiFiles{"openai_files",
                                   "openai_files(api_key, base_url=None)\n--\n\n"
                                   "A file uploader for the OpenAI Files API.",
                                   openai_files};

}  // namespace drelvo::python
