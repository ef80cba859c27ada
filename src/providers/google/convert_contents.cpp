#include "providers/google/convert_contents.hpp"

#include <string>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::providers::google {

using core::ContentPart;
using core::Json;
using core::Role;

namespace {

// provider_options["google"][key] when it is a string.
const std::string* google_string_option(const std::optional<Json>& options, const char* key) {
  if (!options || !options->is_object()) return nullptr;
  const auto google = options->find("google");
  if (google == options->end() || !google->is_object()) return nullptr;
  const auto value = google->find(key);
  if (value == google->end() || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

Json text_part(const std::string& text) { return Json{{"text", text}}; }

Json inline_data(std::span<const std::uint8_t> bytes, const std::string& media_type) {
  Json data = Json::object();
  data["mimeType"] = media_type;
  data["data"] = core::base64_encode(bytes);
  return Json{{"inlineData", std::move(data)}};
}

Json content(const char* role, Json parts) {
  Json out = Json::object();
  out["role"] = role;
  out["parts"] = std::move(parts);
  return out;
}

Json user_parts(const std::vector<ContentPart>& parts) {
  Json out = Json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) out.push_back(text_part(t->text));
    else if (const auto* i = std::get_if<ContentPart::Image>(&part.value))
      out.push_back(inline_data(i->image, i->media_type));
    else if (const auto* f = std::get_if<ContentPart::File>(&part.value))
      out.push_back(inline_data(f->data, f->media_type));
  }
  if (out.empty()) out.push_back(text_part(""));
  return out;
}

Json function_call(const ContentPart::ToolCall& call) {
  Json fc = Json::object();
  if (!call.tool_call_id.empty()) fc["id"] = call.tool_call_id;
  fc["name"] = call.tool_name;
  fc["args"] = call.input;
  Json part{{"functionCall", std::move(fc)}};
  if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
  return part;
}

std::optional<Json> server_tool_response(const ContentPart::ToolResult& result) {
  const std::string* id = google_string_option(result.provider_options, "serverToolCallId");
  const std::string* type = google_string_option(result.provider_options, "serverToolType");
  if (!id || !type) return std::nullopt;
  Json response = Json::object();
  response["toolType"] = *type;
  response["response"] = result.result;
  response["id"] = *id;
  return Json{{"toolResponse", std::move(response)}};
}

Json model_parts(const std::vector<ContentPart>& parts) {
  Json out = Json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) {
      if (t->text.empty()) continue;
      Json p = text_part(t->text);
      if (const auto* sig = google_string_option(t->provider_options, "thoughtSignature")) p["thoughtSignature"] = *sig;
      out.push_back(std::move(p));
    } else if (const auto* r = std::get_if<ContentPart::Reasoning>(&part.value)) {
      if (r->text.empty()) continue;
      Json p = text_part(r->text);
      p["thought"] = true;
      if (r->signature) p["thoughtSignature"] = *r->signature;
      else if (const auto* sig = google_string_option(r->provider_options, "thoughtSignature"))
        p["thoughtSignature"] = *sig;
      out.push_back(std::move(p));
    } else if (const auto* c = std::get_if<ContentPart::ToolCall>(&part.value)) {
      out.push_back(function_call(*c));
    } else if (const auto* res = std::get_if<ContentPart::ToolResult>(&part.value)) {
      if (auto p = server_tool_response(*res)) out.push_back(std::move(*p));
    }
  }
  return out;
}

Json function_response(const ContentPart::ToolResult& result) {
  const std::string& name =
      result.tool_name && !result.tool_name->empty() ? *result.tool_name : result.tool_call_id;
  Json response = Json::object();
  response["name"] = name;
  response["content"] = result.result.is_string() ? result.result : Json(core::to_json_text(result.result));
  Json fr = Json::object();
  if (!result.tool_call_id.empty()) fr["id"] = result.tool_call_id;
  fr["name"] = name;
  fr["response"] = std::move(response);
  return Json{{"functionResponse", std::move(fr)}};
}

Json tool_parts(const std::vector<ContentPart>& parts) {
  Json out = Json::array();
  for (const auto& part : parts)
    if (const auto* r = std::get_if<ContentPart::ToolResult>(&part.value)) out.push_back(function_response(*r));
  return out;
}

}  // namespace

GeminiContents convert_prompt_to_gemini_contents(std::span<const core::LanguageModelPromptMessage> prompt) {
  GeminiContents out;
  Json system_parts = Json::array();
  bool leading = true;
  for (const auto& message : prompt) {
    switch (message.role) {
      case Role::System:
        if (!leading) break;
        for (const auto& part : message.content)
          if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) system_parts.push_back(text_part(t->text));
        break;
      case Role::User:
        leading = false;
        out.contents.push_back(content("user", user_parts(message.content)));
        break;
      case Role::Assistant: {
        leading = false;
        Json parts = model_parts(message.content);
        if (!parts.empty()) out.contents.push_back(content("model", std::move(parts)));
        break;
      }
      case Role::Tool: {
        leading = false;
        Json parts = tool_parts(message.content);
        if (!parts.empty()) out.contents.push_back(content("user", std::move(parts)));
        break;
      }
    }
  }
  if (!system_parts.empty()) out.system_instruction = Json{{"parts", std::move(system_parts)}};
  return out;
}

}  // namespace drelvo::providers::google
