/*
 * Builds the JSON body of one call in fixed steps: refuse what cannot be carried, then convert the
 * prompt, the settings and the tools. Each step may add warnings to one shared list, so their
 * order there is the order of the steps. Only "contents" is written every time; the other members
 * are left out when there is nothing to put in them.
 */
#include "providers/google/convert_request.hpp"

#include "providers/common/prompt_carriage.hpp"
#include "providers/common/tool_schema.hpp"
#include "providers/google/convert_contents.hpp"
#include "providers/google/convert_schema.hpp"
#include "providers/google/convert_tools.hpp"

namespace drelvo::providers::google {

using core::Json;

namespace {

// The tests are on presence, not on value, so a temperature of 0 is sent while an unset one leaves
// no member.
Json generation_config(const core::CallOptions& o, std::vector<core::Warning>& warnings) {
  Json config = Json::object();
  if (o.max_output_tokens) config["maxOutputTokens"] = *o.max_output_tokens;
  if (o.temperature) config["temperature"] = *o.temperature;
  if (o.top_p) config["topP"] = *o.top_p;
  if (o.top_k) config["topK"] = *o.top_k;
  if (o.presence_penalty) config["presencePenalty"] = *o.presence_penalty;
  if (o.frequency_penalty) config["frequencyPenalty"] = *o.frequency_penalty;
  if (o.stop_sequences) config["stopSequences"] = *o.stop_sequences;
  if (o.seed) config["seed"] = *o.seed;
  if (o.response_format && o.response_format->kind == core::ResponseFormat::Kind::Json) {
    config["responseMimeType"] = "application/json";
    if (o.response_format->schema) {
      GeminiSchema schema = gemini_schema(common::inline_root_ref(*o.response_format->schema), &warnings);
      // A null result sends no schema, yet the JSON media type set above stays. Otherwise the flag
      // picks one of the two members, never both.
      if (!schema.schema.is_null())
        config[schema.json_schema ? "responseJsonSchema" : "responseSchema"] = std::move(schema.schema);
    }
  }
  return config;
}

}  // namespace

GeminiRequest build_gemini_request_body(std::string_view model_id, const core::CallOptions& options) {
  using namespace common::part_kinds;
  // An answer's results go back only for the tools the service ran; the
  // system instruction comes ahead of the contents, so later system
  // messages go there, with a warning.
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kMedia | kToolCall | kToolResult,
                                                    kToolResult, gemini_service_tool_result};
  // Has to run ahead of the conversion below, which drops input the request form cannot carry
  // instead of reporting it.
  common::refuse_unsent_content(options, kCarriage, "Gemini");
  std::vector<core::Warning> warnings = common::moved_system_warnings(options, "Gemini");
  GeminiContents contents = convert_prompt_to_gemini_contents(options.prompt);
  for (auto& warning : contents.warnings) warnings.push_back(std::move(warning));
  Json config = generation_config(options, warnings);
  Json body = Json::object();
  body["contents"] = std::move(contents.contents);
  if (contents.system_instruction) body["systemInstruction"] = std::move(*contents.system_instruction);
  if (!config.empty()) body["generationConfig"] = std::move(config);
  // Only the tools depend on the model id; the contents and settings come out the same for each
  // model.
  GeminiTools tools = convert_gemini_tools(options.tools, options.tool_choice, model_id);
  if (tools.tools) body["tools"] = std::move(*tools.tools);
  if (tools.tool_config) body["toolConfig"] = std::move(*tools.tool_config);
  for (auto& warning : tools.warnings) warnings.push_back(std::move(warning));
  return {std::move(body), std::move(warnings)};
}

}  // namespace drelvo::providers::google
