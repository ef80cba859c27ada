/*
 * Builds the JSON body of a Mistral chat request from the call options. The prompt is checked
 * first, then each message is converted by role, with warnings collected for user parts that are
 * left out; after that the set options are copied under Mistral's key names, and the tools and
 * tool choice come last. An unset option adds no key, which leaves its default to the service.
 */
#include <algorithm>
#include <variant>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_carriage.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/common/request_values.hpp"
#include "providers/common/tool_schema.hpp"
#include "providers/mistral/convert.hpp"

namespace drelvo::providers::mistral {

using core::ContentPart;
using core::Json;
using core::Role;

namespace {

// Without a schema the model is only asked for some JSON object. With one, the schema first passes
// through inline_root_ref, "response" stands in for a missing name, and "strict" is sent as false
// whatever the schema contains.
Json response_format(const core::ResponseFormat& format) {
  if (!format.schema) return Json{{"type", "json_object"}};
  Json schema{{"schema", common::inline_root_ref(*format.schema)}, {"name", format.name.value_or("response")}};
  if (format.description) schema["description"] = *format.description;
  schema["strict"] = false;
  return Json{{"type", "json_schema"}, {"json_schema", std::move(schema)}};
}

// The default covers a named tool too. The name is not sent here: prepare_mistral_tools cuts the
// entries down to that tool, so "any" can then only mean that one.
std::string_view tool_choice_name(core::ToolChoice::Kind kind) {
  switch (kind) {
    case core::ToolChoice::Kind::Auto: return "auto";
    case core::ToolChoice::Kind::None: return "none";
    default: return "any";
  }
}

// The signature a Mistral answer gave a reasoning part.
const std::string* mistral_signature(const ContentPart::Reasoning& part) {
  // Follows provider options, "mistral", "signature", and gives null as soon as a step is missing
  // or the signature is no string. The result points into the part, so it is valid only as long as
  // the part is.
  const Json* mistral = part.provider_options ? common::json_member(*part.provider_options, "mistral") : nullptr;
  const Json* signature = mistral ? common::json_member(*mistral, "signature") : nullptr;
  return signature && signature->is_string() ? &signature->get_ref<const std::string&>() : nullptr;
}

// An assistant's text; with reasoning the service signed, a list that
// replays it as thinking chunks before the text. A signature that came
// without text goes back without text.
Json assistant_content(std::span<const ContentPart> content) {
  // Thinking chunks are gathered in a first pass and the text in a second, so text that stood
  // before a signed reasoning part ends up after it. Reasoning without a signature adds no chunk.
  Json chunks = Json::array();
  for (const auto& part : content)
    if (const auto* reasoning = std::get_if<ContentPart::Reasoning>(&part.value))
      if (const std::string* signature = mistral_signature(*reasoning)) {
        Json thinking = Json::array();
        // An empty reasoning text leaves the inner list empty, but the chunk is still added so
        // that its signature is not lost.
        if (!reasoning->text.empty()) thinking.push_back(Json{{"type", "text"}, {"text", reasoning->text}});
        chunks.push_back(Json{{"type", "thinking"}, {"thinking", std::move(thinking)}, {"signature", *signature}});
      }
  std::string text = common::joined_text(content);
  // With no thinking chunk the content is a plain string, possibly an empty one, and not a list.
  if (chunks.empty()) return text;
  if (!text.empty()) chunks.push_back(Json{{"type", "text"}, {"text", std::move(text)}});
  return chunks;
}

}  // namespace

std::optional<Json> convert_mistral_user_part(const ContentPart& part, std::vector<core::Warning>& warnings) {
  // The entry's type and the key that holds its URL are the same word, so both follow from one
  // test: image/png gives "image_url" twice, any non-image type gives "document_url" twice.
  auto file_entry = [](std::string_view media_type, std::string url) {
    const bool image = common::is_image_media_type(media_type);
    return Json{{"type", image ? "image_url" : "document_url"}, {image ? "image_url" : "document_url", std::move(url)}};
  };
  return std::visit(
      [&](const auto& p) -> std::optional<Json> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ContentPart::Text>) {
          return Json{{"type", "text"}, {"text", p.text}};
        } else if constexpr (std::is_same_v<P, ContentPart::Image>) {
          // Image and File hold raw bytes and are encoded here; FileBase64 is encoded already, and
          // encoding it again would corrupt the content.
          return Json{{"type", "image_url"}, {"image_url", common::data_url(p.media_type, core::base64_encode(p.image))}};
        } else if constexpr (std::is_same_v<P, ContentPart::File>) {
          return file_entry(p.media_type, common::data_url(p.media_type, core::base64_encode(p.data)));
        } else if constexpr (std::is_same_v<P, ContentPart::FileBase64>) {
          return file_entry(p.media_type, common::data_url(p.media_type, p.data));
        } else if constexpr (std::is_same_v<P, ContentPart::FileUrl>) {
          // The service fetches images and PDFs by URL; other files it cannot take.
          if (common::is_image_media_type(p.media_type) || p.media_type == "application/pdf")
            return file_entry(p.media_type, p.url);
          warnings.push_back(common::unsent_part_warning(
              part, "Mistral takes files by URL only as images or PDFs, not " + p.media_type + "; the part is not sent"));
          return std::nullopt;
        } else {
          warnings.push_back(common::unsent_part_warning(
              part, std::string("Mistral user messages cannot carry ") + std::string(core::content_part_tag(part)) +
                        " parts; the part is not sent"));
          return std::nullopt;
        }
      },
      part.value);
}

// Keeps the prompt's order. The reserved size is just an estimate, since a tool message is handed
// to a helper that appends to the list itself.
std::vector<Json> convert_mistral_messages(std::span<const core::LanguageModelPromptMessage> prompt,
                                          std::vector<core::Warning>& warnings) {
  std::vector<Json> messages;
  messages.reserve(prompt.size());
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    const auto& message = prompt[i];
    switch (message.role) {
      case Role::System:
        messages.push_back(Json{{"role", "system"}, {"content", common::system_text_parts(message.content)}});
        break;
      case Role::User: {
        Json content = Json::array();
        // A part that cannot be carried returns nothing and has already added its warning, so it
        // is skipped and the remaining parts keep their order.
        for (const auto& part : message.content)
          if (auto entry = convert_mistral_user_part(part, warnings)) content.push_back(std::move(*entry));
        messages.push_back(Json{{"role", "user"}, {"content", std::move(content)}});
        break;
      }
      case Role::Assistant: {
        Json out{{"role", "assistant"}, {"content", assistant_content(message.content)}};
        Json calls = common::chat_assistant_tool_calls(message.content);
        if (!calls.empty()) out["tool_calls"] = std::move(calls);
        // Marks an assistant message that ends the prompt as the beginning of the answer, to be
        // continued by the model. In a prompt of three messages only index 2 can get it; an
        // assistant turn followed by a tool result does not.
        if (i + 1 == prompt.size()) out["prefix"] = true;
        messages.push_back(std::move(out));
        break;
      }
      case Role::Tool: common::append_chat_tool_messages(message.content, messages); break;
    }
  }
  return messages;
}

std::pair<std::optional<Json>, std::optional<Json>> prepare_mistral_tools(
    const std::optional<std::vector<core::Tool>>& tools, const core::ToolChoice& choice) {
  // The two results are set together or not at all, which the caller relies on when it tests only
  // the first.
  if (!tools) return {};
  Json entries = Json::array();
  for (const auto& tool : *tools)
    if (const auto* f = std::get_if<core::FunctionTool>(&tool.value))
      if (choice.kind != core::ToolChoice::Kind::Tool || f->name == choice.tool_name)
        entries.push_back(common::chat_function_tool(*f, f->input_schema));
  // A list that is empty or holds only other kinds of tool yields neither value, so no tool choice
  // is sent when there is no function tool to choose.
  const bool any_function = std::any_of(tools->begin(), tools->end(), [](const core::Tool& t) {
    return std::holds_alternative<core::FunctionTool>(t.value);
  });
  if (!any_function) return {};
  return {std::move(entries), Json(tool_choice_name(choice.kind))};
}

MistralRequest build_mistral_request_body(std::string_view model_id, const core::CallOptions& options, bool stream) {
  using namespace common::part_kinds;
  // The masks go by position and must stay in step with the message converter: text, then text and
  // media, then text and tool calls, then tool results. The check runs before any conversion.
  static constexpr common::PromptCarriage kCarriage{kText, kText | kMedia, kText | kToolCall, kToolResult};
  common::refuse_unsent_content(options, kCarriage, "Mistral");
  // Created before the messages are converted, because the converter adds its warnings directly to
  // this request.
  MistralRequest request;
  Json messages = Json::array();
  for (auto& m : convert_mistral_messages(options.prompt, request.warnings)) messages.push_back(std::move(m));

  Json& body = request.body;
  body = Json::object();
  body["model"] = model_id;
  body["messages"] = std::move(messages);
  if (stream) body["stream"] = true;
  if (options.max_output_tokens) body["max_tokens"] = *options.max_output_tokens;
  // JSON has no notation for NaN or infinity, so such a number is sent as null; the other
  // floating-point settings below get the same treatment.
  if (options.temperature) body["temperature"] = common::finite_or_null(*options.temperature);
  if (options.top_p) body["top_p"] = common::finite_or_null(*options.top_p);
  if (options.top_k) body["top_k"] = common::whole_or_null(*options.top_k);
  if (options.stop_sequences) body["stop"] = *options.stop_sequences;
  if (options.seed) body["random_seed"] = *options.seed;
  if (options.frequency_penalty) body["frequency_penalty"] = common::finite_or_null(*options.frequency_penalty);
  if (options.presence_penalty) body["presence_penalty"] = common::finite_or_null(*options.presence_penalty);
  // Only the JSON kind adds a format; for any other kind the key is left out.
  if (options.response_format && options.response_format->kind == core::ResponseFormat::Kind::Json)
    body["response_format"] = response_format(*options.response_format);
  auto [tools, tool_choice] = prepare_mistral_tools(options.tools, options.tool_choice);
  if (tools) {
    body["tools"] = std::move(*tools);
    body["tool_choice"] = std::move(*tool_choice);
  }
  return request;
}

}  // namespace drelvo::providers::mistral
