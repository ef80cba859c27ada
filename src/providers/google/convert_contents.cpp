#include "providers/google/convert_contents.hpp"

#include <algorithm>
#include <string>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/google/convert_response.hpp"

namespace drelvo::providers::google {

using core::ContentPart;
using core::Json;
using core::Role;

namespace {

// Document types the service reads besides text/*.
constexpr std::string_view kApplicationTypes[] = {
    "application/pdf",          "application/json",     "application/rtf",
    "application/x-javascript", "application/x-typescript", "application/x-python-code",
};
// Whole families it reads.
constexpr std::string_view kMediaFamilies[] = {"image/", "audio/", "video/", "text/"};

// provider_options["google"], when it is an object.
const Json* google_options(const std::optional<Json>& options) {
  if (!options) return nullptr;
  const Json* google = common::json_member(*options, "google");
  return google && google->is_object() ? google : nullptr;
}

// provider_options["google"][key] when it is a string.
const std::string* google_string_option(const std::optional<Json>& options, const char* key) {
  const Json* google = google_options(options);
  const Json* value = google ? common::json_member(*google, key) : nullptr;
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_code_execution(const std::optional<Json>& options) {
  const Json* google = google_options(options);
  const Json* flag = google ? common::json_member(*google, kCodeExecutionMetadataKey) : nullptr;
  return flag && flag->is_boolean() && flag->get<bool>();
}

Json text_part(const std::string& text) { return Json{{"text", text}}; }

Json with_signature(Json part, const std::string* signature) {
  if (signature) part["thoughtSignature"] = *signature;
  return part;
}

Json inline_data(std::string base64, const std::string& media_type) {
  Json data = Json::object();
  data["mimeType"] = media_type;
  data["data"] = std::move(base64);
  return Json{{"inlineData", std::move(data)}};
}

Json file_data(const std::string& url, const std::string& media_type) {
  Json data = Json::object();
  data["mimeType"] = media_type;
  data["fileUri"] = url;
  return Json{{"fileData", std::move(data)}};
}

Json content(const char* role, Json parts) {
  Json out = Json::object();
  out["role"] = role;
  out["parts"] = std::move(parts);
  return out;
}

core::Warning file_left_out(const std::string& media_type) {
  return core::Warning::Unsupported{
      "file media type " + media_type,
      "the service takes images, audio, video, PDF and text files; the file was left out"};
}

// A user's file, when the service takes its media type; `encode` gives its
// data as base64 only then.
template <class Encode>
void user_file(const std::string& media_type, Encode encode, Json& out, std::vector<core::Warning>& warnings) {
  if (!gemini_accepts_media_type(media_type)) return warnings.push_back(file_left_out(media_type));
  out.push_back(inline_data(encode(), media_type));
}

bool is_file_part(const ContentPart& part) {
  return std::holds_alternative<ContentPart::Image>(part.value) || std::holds_alternative<ContentPart::File>(part.value) ||
         std::holds_alternative<ContentPart::FileBase64>(part.value) ||
         std::holds_alternative<ContentPart::FileUrl>(part.value) ||
         std::holds_alternative<ContentPart::FileReference>(part.value);
}

// A file inline ("inlineData") or by URL ("fileData"), when the service
// takes its media type; else a warning.
void append_file(const ContentPart& part, Json& out, std::vector<core::Warning>& warnings) {
  std::visit(
      [&](const auto& p) {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, ContentPart::Image>) {
          user_file(p.media_type, [&] { return core::base64_encode(p.image); }, out, warnings);
        } else if constexpr (std::is_same_v<K, ContentPart::File>) {
          user_file(p.media_type, [&] { return core::base64_encode(p.data); }, out, warnings);
        } else if constexpr (std::is_same_v<K, ContentPart::FileBase64>) {
          user_file(p.media_type, [&] { return p.data; }, out, warnings);
        } else if constexpr (std::is_same_v<K, ContentPart::FileUrl>) {
          if (gemini_accepts_media_type(p.media_type)) out.push_back(file_data(p.url, p.media_type));
          else warnings.push_back(file_left_out(p.media_type));
        } else if constexpr (std::is_same_v<K, ContentPart::FileReference>) {
          warnings.push_back(core::Warning::Unsupported{
              "file_reference part", "the service needs the file's data or URL; the part was left out"});
        }
      },
      part.value);
}

// The "google"."thoughtSignature" of a file part's options.
const std::string* file_signature(const ContentPart& part) {
  return std::visit(
      [](const auto& p) { return google_string_option(p.provider_options, "thoughtSignature"); },
      part.value);
}

Json user_parts(const std::vector<ContentPart>& parts, std::vector<core::Warning>& warnings) {
  Json out = Json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) out.push_back(text_part(t->text));
    else if (is_file_part(part)) append_file(part, out, warnings);
  }
  if (out.empty()) out.push_back(text_part(""));
  return out;
}

// A call the model made: a function call, or one the service ran itself
// (code execution, a service tool), sent back as it came.
Json model_call(const ContentPart::ToolCall& call) {
  const std::string* signature =
      call.thought_signature ? &*call.thought_signature : google_string_option(call.provider_options, "thoughtSignature");
  if (is_code_execution(call.provider_options)) return with_signature(Json{{"executableCode", call.input}}, signature);
  const std::string* id = google_string_option(call.provider_options, "serverToolCallId");
  const std::string* type = google_string_option(call.provider_options, "serverToolType");
  if (id && type) {
    Json tool = Json::object();
    tool["toolType"] = *type;
    tool["args"] = call.input;
    tool["id"] = *id;
    return with_signature(Json{{"toolCall", std::move(tool)}}, signature);
  }
  Json fc = Json::object();
  if (!call.tool_call_id.empty()) fc["id"] = call.tool_call_id;
  fc["name"] = call.tool_name;
  fc["args"] = call.input;
  return with_signature(Json{{"functionCall", std::move(fc)}}, call.thought_signature ? &*call.thought_signature : nullptr);
}

// A result the service produced; nothing for any other tool result.
std::optional<Json> service_result(const ContentPart::ToolResult& result) {
  if (!gemini_service_tool_result(result)) return std::nullopt;
  const std::string* signature = google_string_option(result.provider_options, "thoughtSignature");
  if (is_code_execution(result.provider_options)) {
    // {"outcome", "output"}, without members the service never sent.
    Json value = result.result;
    if (value.is_object())
      for (auto it = value.begin(); it != value.end();) it = it->is_null() ? value.erase(it) : std::next(it);
    return with_signature(Json{{"codeExecutionResult", std::move(value)}}, signature);
  }
  const std::string* id = google_string_option(result.provider_options, "serverToolCallId");
  const std::string* type = google_string_option(result.provider_options, "serverToolType");
  Json response = Json::object();
  response["toolType"] = *type;
  response["response"] = result.result;
  response["id"] = *id;
  return with_signature(Json{{"toolResponse", std::move(response)}}, signature);
}

Json model_parts(const std::vector<ContentPart>& parts, std::vector<core::Warning>& warnings) {
  Json out = Json::array();
  for (const auto& part : parts) {
    if (is_file_part(part)) {
      // A file the model made (an image it drew) goes back as it came, with its signature.
      const std::size_t before = out.size();
      append_file(part, out, warnings);
      if (out.size() > before) out.back() = with_signature(std::move(out.back()), file_signature(part));
    } else if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) {
      if (t->text.empty()) continue;
      out.push_back(with_signature(text_part(t->text), google_string_option(t->provider_options, "thoughtSignature")));
    } else if (const auto* r = std::get_if<ContentPart::Reasoning>(&part.value)) {
      if (r->text.empty()) continue;
      Json p = text_part(r->text);
      p["thought"] = true;
      out.push_back(with_signature(std::move(p), r->signature ? &*r->signature
                                                              : google_string_option(r->provider_options, "thoughtSignature")));
    } else if (const auto* c = std::get_if<ContentPart::ToolCall>(&part.value)) {
      out.push_back(model_call(*c));
    } else if (const auto* res = std::get_if<ContentPart::ToolResult>(&part.value)) {
      if (auto p = service_result(*res)) out.push_back(std::move(*p));
    }
  }
  return out;
}

Json function_response(const ContentPart::ToolResult& result) {
  const std::string& name =
      result.tool_name && !result.tool_name->empty() ? *result.tool_name : result.tool_call_id;
  // A failed tool's answer goes under "error", as the service documents one.
  Json response = Json::object();
  response["name"] = name;
  response[result.is_error.value_or(false) ? "error" : "content"] =
      result.result.is_string() ? result.result : Json(core::to_json_text(result.result));
  Json fr = Json::object();
  if (!result.tool_call_id.empty()) fr["id"] = result.tool_call_id;
  fr["name"] = name;
  fr["response"] = std::move(response);
  return Json{{"functionResponse", std::move(fr)}};
}

void append_tool_parts(const std::vector<ContentPart>& parts, Json& out) {
  for (const auto& part : parts)
    if (const auto* r = std::get_if<ContentPart::ToolResult>(&part.value)) out.push_back(function_response(*r));
}

// The function responses of one user turn in the order of the calls of the
// model turn before it; responses to no call there keep their order, last.
void order_by_calls(Json& responses, const Json* model_turn) {
  if (!model_turn) return;
  std::vector<std::string> call_ids;
  for (const Json& part : (*model_turn)["parts"]) {
    const Json* call = common::json_member(part, "functionCall");
    const Json* id = call ? common::json_member(*call, "id") : nullptr;
    if (id && id->is_string()) call_ids.push_back(id->get<std::string>());
  }
  const auto rank = [&](const Json& response) {
    const Json* id = common::json_member(response["functionResponse"], "id");
    const auto it = id && id->is_string() ? std::find(call_ids.begin(), call_ids.end(), id->get_ref<const std::string&>())
                                          : call_ids.end();
    return it - call_ids.begin();
  };
  auto& list = responses.get_ref<Json::array_t&>();
  std::stable_sort(list.begin(), list.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
}

}  // namespace

bool gemini_service_tool_result(const ContentPart::ToolResult& result) {
  return is_code_execution(result.provider_options) ||
         (google_string_option(result.provider_options, "serverToolCallId") &&
          google_string_option(result.provider_options, "serverToolType"));
}

bool gemini_accepts_media_type(std::string_view media_type) {
  if (media_type.ends_with("/*") || media_type.ends_with("/")) return false;
  for (const std::string_view family : kMediaFamilies)
    if (media_type.starts_with(family)) return true;
  return std::find(std::begin(kApplicationTypes), std::end(kApplicationTypes), media_type) != std::end(kApplicationTypes);
}

GeminiContents convert_prompt_to_gemini_contents(std::span<const core::LanguageModelPromptMessage> prompt) {
  GeminiContents out;
  Json system_parts = Json::array();
  bool leading = true;
  // The user turn that consecutive tool messages fill, and the model turn
  // whose calls it answers.
  std::optional<Json> tool_turn;
  std::optional<std::size_t> last_model_turn;
  const auto flush_tool_turn = [&] {
    if (!tool_turn) return;
    if (!tool_turn->empty()) {
      order_by_calls(*tool_turn, last_model_turn ? &out.contents[*last_model_turn] : nullptr);
      out.contents.push_back(content("user", std::move(*tool_turn)));
    }
    tool_turn.reset();
  };
  for (const auto& message : prompt) {
    if (message.role != Role::Tool) flush_tool_turn();
    switch (message.role) {
      case Role::System:
        // A later one joins the instruction (the request's warnings say so); a blank one adds nothing.
        if (!leading && common::is_blank_message(message)) break;
        for (const auto& part : message.content)
          if (const auto* t = std::get_if<ContentPart::Text>(&part.value)) system_parts.push_back(text_part(t->text));
        break;
      case Role::User:
        leading = false;
        out.contents.push_back(content("user", user_parts(message.content, out.warnings)));
        break;
      case Role::Assistant: {
        leading = false;
        Json parts = model_parts(message.content, out.warnings);
        if (parts.empty()) break;
        last_model_turn = out.contents.size();
        out.contents.push_back(content("model", std::move(parts)));
        break;
      }
      case Role::Tool:
        leading = false;
        if (!tool_turn) tool_turn = Json::array();
        append_tool_parts(message.content, *tool_turn);
        break;
    }
  }
  flush_tool_turn();
  if (!system_parts.empty()) out.system_instruction = Json{{"parts", std::move(system_parts)}};
  return out;
}

}  // namespace drelvo::providers::google
