#include "core/generate/generate_object.hpp"

#include <string>
#include <utility>

#include "core/generate/generate_text.hpp"
#include "core/generate/json_repair.hpp"
#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"
#include "core/model/refusal.hpp"

namespace drelvo::core {
namespace {

GenerateObjectResult object_result(Json object, GenerateTextResult text) {
  GenerateObjectResult o;
  o.object = std::move(object);
  o.finish_reason = text.finish_reason;
  o.raw_finish_reason = text.raw_finish_reason;
  o.usage = text.usage;
  o.warnings = text.warnings;
  if (!text.reasoning_text.empty()) o.reasoning = text.reasoning_text;
  o.provider_metadata = text.raw.provider_metadata;
  o.response.id = text.raw.response.id;
  o.response.timestamp = text.raw.response.timestamp;
  o.response.model_id = text.raw.response.model_id;
  o.raw = std::move(text);
  return o;
}

}  // namespace

boost::asio::awaitable<GenerateObjectResult> core_generate_object(LanguageModelPtr model, ModelPrompt prompt,
                                                                  GenerateTextOptions options) {
  GenerateTextResult r = co_await core_generate_text(std::move(model), std::move(prompt), std::move(options));
  // A refusal is no object, even when its words repair into JSON.
  if (auto refusal = refusal_text(r.raw)) throw CoreError::json_parse("generateObject: model refused: " + *refusal);
  Json object;
  try {
    const RepairedJson repaired = repair_json_reporting(r.text);
    object = parse_json_value(repaired.text);
    // The repair left out a value it could not read (NaN, True, 'x'): the
    // model's own text decides, so the reader names the spot instead of the
    // object silently missing a member.
    if (repaired.unreadable_at) object = parse_json_value(r.text);
  } catch (const JsonReadError& e) {
    throw CoreError::json_parse("generateObject: model output is not valid JSON after repair: " + e.display());
  }
  co_return object_result(std::move(object), std::move(r));
}

}  // namespace drelvo::core
