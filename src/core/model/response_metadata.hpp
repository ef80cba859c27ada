// The service's description of its response. Each kind of result writes a
// fixed set of its members (one of four forms), absent ones as null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/header_map.hpp"

namespace drelvo::core {

class JsonWriter;

struct ResponseMetadata {
  std::optional<std::string> id;
  std::optional<std::string> timestamp;  // RFC 3339, as the model formatted it
  std::optional<std::string> model_id;
  std::optional<HeaderMap> headers;
  std::optional<Json> body;
};

enum class ResponseMetadataForm : std::uint8_t {
  LanguageModel,  // id, timestamp, model_id
  ImageVideo,     // timestamp, model_id, headers
  Transcription,  // timestamp, model_id, headers, body
  Reranking,      // id, timestamp, model_id, headers, body
};

void serialize_response_metadata(const ResponseMetadata& metadata, ResponseMetadataForm form, JsonWriter& w);

}  // namespace drelvo::core
