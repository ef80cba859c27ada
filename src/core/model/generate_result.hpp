// GenerateResult: a model's answer to a non-streaming call.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/usage.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

class JsonWriter;

struct GenerateResult {
  std::vector<OutputContent> content;
  FinishReason finish_reason;
  Usage usage;
  std::vector<Warning> warnings;
  std::optional<Json> provider_metadata;
  ResponseMetadata response;  // id, timestamp and model_id
  std::optional<Json> request_body;
  std::optional<StringMap<std::string>> response_headers;
};

void write_json(JsonWriter& w, const GenerateResult& result);
// A value already written into the text being written: `size` bytes at `from`.
struct WrittenText {
  std::size_t from = 0;
  std::size_t size = 0;
};
// As write_json, with the answer's usage copied from `usage` when given.
void write_generate_result(JsonWriter& w, const GenerateResult& result, const WrittenText* usage);
// Writes the member `key` holding the result into the object `w` is writing.
void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w);

}  // namespace drelvo::core
