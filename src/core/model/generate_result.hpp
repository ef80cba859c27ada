// GenerateResult: a model's answer to a non-streaming call.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/string_map.hpp"
#include "core/model/header_map.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"
#include "core/model/sent_body.hpp"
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
  SharedJson provider_metadata;
  ResponseMetadata response;  // id, timestamp and model_id
  SentBody request_body;
  std::optional<HeaderMap> response_headers;
};

void write_json(JsonWriter& w, const GenerateResult& result);
// The members of an answer that a document holding it writes more than once:
// each is copied from its text when that is already written (size not 0),
// and noted here when written.
struct AnswerTexts {
  // The answer's text, shared with its content when that is one text item.
  WrittenText text;
  WrittenText finish_reason;
  WrittenText usage;
  WrittenText provider_metadata;
  WrittenText response;
};
// As write_json, sharing the texts of `written`.
void write_generate_result(JsonWriter& w, const GenerateResult& result, AnswerTexts& written);
// Writes the member `key` holding the result into the object `w` is writing.
void serialize_generate_result(std::string_view key, const GenerateResult& result, JsonWriter& w);

}  // namespace drelvo::core
