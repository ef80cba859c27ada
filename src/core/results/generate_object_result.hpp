// GenerateObjectResult: the document `generate_object` returns: the
// repaired JSON object and the complete text generation result under "raw".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/results/generate_text_result.hpp"

namespace drelvo::core {

class JsonWriter;

struct GenerateObjectResult {
  Json object;  // a JSON null stays null
  FinishReason finish_reason;
  std::optional<std::string> raw_finish_reason;
  Usage usage;
  std::vector<Warning> warnings;
  std::optional<std::string> reasoning;  // one text, unlike the lists of the other results
  SharedJson provider_metadata;
  ResponseMetadata response;  // id, timestamp and model_id
  GenerateTextResult raw;
};

// Nine keys, none left out; absent values as null.
void write_json(JsonWriter& w, const GenerateObjectResult& result);
std::string serialize_generate_object_result(const GenerateObjectResult& result);

}  // namespace drelvo::core
