#include "core/generate/generate_object.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/generate/generate_text.hpp"
#include "core/generate/json_repair.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/model/refusal.hpp"

namespace drelvo::core {
namespace {

GenerateObjectResult object_result(Json object, GenerateTextResult text) {
  GenerateObjectResult o;
  o.object = std::move(object);
  o.finish_reason = text.finish_reason();
  o.raw_finish_reason = text.raw_finish_reason();
  o.usage = text.usage();
  o.warnings = text.warnings();
  if (!text.reasoning_text().empty()) o.reasoning = std::string(text.reasoning_text());
  o.provider_metadata = text.provider_metadata();
  o.response = text.response();
  o.raw = std::move(text);
  return o;
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const std::size_t start = s.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, s.find_last_not_of(kWhiteSpace) + 1 - start));
}

// The left-out text as the warning quotes it: at most kExcerpt bytes, cut
// on a character boundary.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kExcerpt = 200;
  if (text.size() <= kExcerpt) return to_json_text(Json(text));
  std::size_t cut = kExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return to_json_text(Json(text.substr(0, cut))) + " (" + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace

boost::asio::awaitable<GenerateObjectResult> core_generate_object(LanguageModelPtr model, ModelPrompt prompt,
                                                                  GenerateTextOptions options) {
  GenerateTextResult r = co_await core_generate_text(std::move(model), std::move(prompt), std::move(options));
  // A refusal is no object, even when its words repair into JSON.
  if (auto refusal = refusal_text(r.raw())) throw CoreError::json_parse("generateObject: model refused: " + *refusal);
  std::string_view answer = r.text();
  std::string_view after_fence;
  if (const auto fenced = fenced_json(answer)) {
    answer = fenced->inner;
    after_fence = fenced->after;
  }
  Json object;
  RepairedJson repaired;
  try {
    repaired = repair_json_reporting(answer);
    object = parse_json_value(repaired.text);
    // The repair left out a value it could not read (NaN, True, 'x'): the
    // model's own text decides, so the reader names the spot instead of the
    // object silently missing a member.
    if (repaired.unreadable_at) object = parse_json_value(answer);
  } catch (const JsonReadError& e) {
    throw CoreError::json_parse("generateObject: model output is not valid JSON after repair: " + e.display())
        .with_answer_text(std::string(r.text()));
  }
  std::string left_out = repaired.rest_at ? trimmed(answer.substr(*repaired.rest_at)) : std::string();
  if (const std::string after = trimmed(after_fence); !after.empty()) left_out += (left_out.empty() ? "" : " ") + after;
  GenerateObjectResult result = object_result(std::move(object), std::move(r));
  if (!left_out.empty())
    result.warnings.push_back(Warning::Other{
        "generateObject: the answer went on after its JSON value; left out: " + excerpt(left_out)});
  co_return result;
}

}  // namespace drelvo::core
