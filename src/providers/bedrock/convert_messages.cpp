/*
 * Turns a prompt into the system blocks and the messages of a Converse request. System messages
 * are split off first; the remaining turns are then joined into runs of one role group, and each
 * turn appends its blocks to the content list of its run. Media parts and the files inside tool
 * results end in the same media block builder. One document counter is passed by reference through
 * the whole prompt, so numbers given to nameless documents do not start again in a later message
 * or tool result.
 */
#include <cstddef>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/unicode_space.hpp"
#include "providers/bedrock/convert.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/prompt_parts.hpp"
#include "providers/common/text.hpp"

namespace drelvo::providers::bedrock {

using core::ContentPart;
using core::Json;

namespace {

// A Converse message is either the user's or the assistant's, so these two values decide which
// neighbouring turns become one message. System messages are taken out before any grouping
// happens.
enum class Group : std::uint8_t { User, Assistant };

// Tool messages join the user's turn.
Group group_of(core::Role role) { return role == core::Role::Assistant ? Group::Assistant : Group::User; }

// One row of a lookup table. Both views point at string literals, so a row, and a format taken
// from it, stays valid for the whole run.
struct Format {
  std::string_view media_type;
  std::string_view format;
};

// PNG has no row because "png" is the fallback the media block passes: "image/png" and an unlisted
// type such as "image/bmp" both go out as png.
constexpr Format kImageFormats[] = {{"image/jpeg", "jpeg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};
// A type without a row becomes "txt". The match is exact, so "text/csv; charset=utf-8" does not
// find the csv row and goes as txt too.
constexpr Format kDocumentFormats[] = {
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"text/markdown", "md"},
    {"application/pdf", "pdf"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
};

// The array size is deduced from the argument, which lets one function serve both tables. The
// result is a view of a row or of `fallback`, so the fallback has to outlive it; the callers pass
// literals.
template <std::size_t N>
std::string_view format_of(const Format (&table)[N], std::string_view media_type, std::string_view fallback) {
  for (const auto& entry : table)
    if (entry.media_type == media_type) return entry.format;
  return fallback;
}

// Takes Json so that a string and a Json value that already holds one can both be passed. The
// caller has to make sure it is a string.
Json text_block(Json text) { return Json{{"text", std::move(text)}}; }

// A boolean at `key`."citations"."enabled", if there is one.
std::optional<bool> citations_flag(const Json& options, std::string_view key) {
  // A missing level passes null on to the next step. No flag and a flag of false stay different
  // results, which the media block needs to choose between two provider keys.
  const Json* provider = common::json_member(options, key);
  const Json* citations = provider ? common::json_member(*provider, "citations") : nullptr;
  const Json* enabled = citations ? common::json_member(*citations, "enabled") : nullptr;
  if (enabled && enabled->is_boolean()) return enabled->get<bool>();
  return std::nullopt;
}

// The ranges are compared by hand so that the answer does not depend on the locale. The bytes of a
// multi-byte UTF-8 character match no range, also where char is signed and they are negative.
bool allowed_in_document_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '(' ||
         c == ')' || c == '[' || c == ']';
}

// A name from the file name less its extension, cleaned; a file without a
// usable name takes the next number.
std::string document_name(const std::optional<std::string>& filename, std::uint32_t& counter) {
  std::string name;
  if (filename) {
    // Only the last extension goes: "report.v2.pdf" becomes "report.v2" and is cleaned to "report
    // v2". A dot in first place starts no extension, so ".env" is kept whole and cleaned to "env".
    const auto dot = filename->rfind('.');
    name = clean_document_name(dot == std::string::npos || dot == 0 ? std::string_view(*filename)
                                                                    : std::string_view(*filename).substr(0, dot));
  }
  if (name.empty()) name = "document-" + std::to_string(++counter);
  return name;
}

// Gives a pointer into `value`, not a copy, so it is good only while that value lives unchanged. A
// missing member and one that is no string both give null.
const std::string* string_member(const Json& value, std::string_view key) {
  const Json* member = common::json_member(value, key);
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// Appends exactly one block for each item, whatever its type.
void append_content_item(const Json& item, std::vector<Json>& content, std::uint32_t& counter) {
  const std::string* type = string_member(item, "type");
  if (type && *type == "text") {
    const std::string* text = string_member(item, "text");
    content.push_back(text_block(text ? *text : std::string()));
  } else if (type && *type == "file") {
    // The bytes sit one level down, at "data"."data", and are passed on without encoding, unlike
    // the raw bytes of a user's file part. A missing media type becomes an empty view, which the
    // media block treats as a txt document.
    const Json* data = common::json_member(item, "data");
    const std::string* bytes = data ? string_member(*data, "data") : nullptr;
    const std::string* media_type = string_member(item, "mediaType");
    const std::string* filename = string_member(item, "filename");
    bedrock_media_block(bytes ? *bytes : std::string(), media_type ? *media_type : std::string_view(),
                        filename ? std::optional<std::string>(*filename) : std::nullopt, std::nullopt, content,
                        counter);
  } else {
    // An item of an unknown type goes as its JSON text, so that the model still sees what the tool
    // returned.
    content.push_back(text_block(core::to_json_text(item)));
  }
}

// Reads the {"type", "value"} form of a tool result, with JSON text as the way out for other
// shapes. For example {"type": "json", "value": {"a": 1}} gives one text block holding {"a":1},
// and {"type": "text", "value": 5} gives the text 5. The branch order matters: the later branches
// read `type` and `value` without a null check.
std::vector<Json> tool_result_content(const Json& result, std::uint32_t& counter) {
  std::vector<Json> content;
  const std::string* type = string_member(result, "type");
  const Json* value = common::json_member(result, "value");
  if (result.is_string()) {
    content.push_back(text_block(result));  // text goes as text, as every other service gets it
  } else if (!type || !value) {
    // Without both members this is taken as a tool's bare output and sent whole.
    content.push_back(text_block(core::to_json_text(result)));
  } else if ((*type == "text" || *type == "error" || *type == "error-text") && value->is_string()) {
    content.push_back(text_block(*value));
  } else if (*type == "json" || *type == "error-json" || *type == "text" || *type == "error" || *type == "error-text") {
    // A text block takes a string only: any other value goes as its JSON text.
    content.push_back(text_block(core::to_json_text(*value)));
  } else if (*type == "execution-denied") {
    // A string value is the reason for the denial and is sent as it stands; a value of another
    // type is replaced by the fixed sentence.
    content.push_back(text_block(value->is_string() ? *value : Json("Tool call execution denied.")));
  } else if (*type == "content" && value->is_array()) {
    for (const Json& item : *value) append_content_item(item, content, counter);
  } else {
    content.push_back(text_block(core::to_json_text(result)));
  }
  return content;
}

// A failed tool: the part says so, or its result is of an error type.
bool is_failure(const ContentPart::ToolResult& part) {
  // A flag of false does not end the check: a result typed "error" still counts as failed. The
  // flag can only add a failure, not hide one.
  if (part.is_error.value_or(false)) return true;
  const std::string* type = string_member(part.result, "type");
  return type && (*type == "error" || *type == "error-text" || *type == "error-json");
}

// The counter is passed on because a file inside the result may need a document number. "status"
// is written for a failure only.
Json tool_result_block(const ContentPart::ToolResult& part, std::uint32_t& counter) {
  Json block = Json::object();
  block["toolUseId"] = part.tool_call_id;
  block["content"] = tool_result_content(part.result, counter);
  if (is_failure(part)) block["status"] = "error";
  return Json{{"toolResult", std::move(block)}};
}

Json tool_use_block(const ContentPart::ToolCall& part) {
  const std::string name = common::sanitize_name_chars(part.tool_name);
  Json block = Json::object();
  block["toolUseId"] = part.tool_call_id;
  // Cleaning may leave nothing of a name, and "_" then keeps the block from carrying an empty one.
  block["name"] = name.empty() ? Json("_") : Json(name);
  // Converse takes the input as a JSON object. Anything else, such as the string "{bad" from
  // arguments that did not parse, is wrapped as {"rawInvalidInput": "{bad"} so that the history
  // can still be sent.
  block["input"] = part.input.is_object() ? part.input : Json{{"rawInvalidInput", part.input}};
  return Json{{"toolUse", std::move(block)}};
}

// The redacted reasoning a Bedrock answer gave, as its reasoning part's
// "bedrock" (else "amazonBedrock") options hold it.
const std::string* redacted_data(const std::optional<Json>& options) {
  if (!options) return nullptr;
  // The second key is tried when the first holds no string as well as when it is absent. The
  // pointer leads into `options`, which must outlive its use.
  for (const std::string_view key : {"bedrock", "amazonBedrock"}) {
    const Json* provider = common::json_member(*options, key);
    if (const std::string* data = provider ? string_member(*provider, "redactedData") : nullptr) return data;
  }
  return nullptr;
}

// Call this right after the part's own blocks are appended: a cache point marks the content before
// it, so its place in the list is its meaning.
void add_cache_point(const ContentPart& part, std::vector<Json>& blocks) {
  if (auto point = bedrock_cache_point(part)) blocks.push_back(std::move(*point));
}

void system_group(const core::LanguageModelPromptMessage& message, ConverseMessages& out) {
  for (const auto& part : message.content) {
    // Each text part becomes a block of its own, which lets a cache point stand between two texts
    // of one system message.
    if (const auto* text = std::get_if<ContentPart::Text>(&part.value)) out.system.push_back(text_block(text->text));
    add_cache_point(part, out.system);
  }
}

// Also serves tool messages, since both belong to the user group. A part kind without a branch
// here adds no block.
void user_message(const core::LanguageModelPromptMessage& message, std::vector<Json>& content, std::uint32_t& counter,
                  std::vector<core::Warning>& warnings) {
  for (const auto& part : message.content) {
    std::visit(
        [&](const auto& p) {
          using K = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<K, ContentPart::Text>) {
            content.push_back(text_block(p.text));
          } else if constexpr (std::is_same_v<K, ContentPart::Image>) {
            // Raw bytes are encoded here, as the media block takes base64 text. The FileBase64
            // branch below passes its data on directly, because encoding it again would corrupt
            // the file.
            bedrock_media_block(core::base64_encode(p.image), p.media_type, std::nullopt, std::nullopt, content, counter);
          } else if constexpr (std::is_same_v<K, ContentPart::File>) {
            bedrock_media_block(core::base64_encode(p.data), p.media_type, p.filename, p.provider_options, content,
                                counter);
          } else if constexpr (std::is_same_v<K, ContentPart::FileBase64>) {
            bedrock_media_block(p.data, p.media_type, p.filename, p.provider_options, content, counter);
          } else if constexpr (std::is_same_v<K, ContentPart::ToolResult>) {
            content.push_back(tool_result_block(p, counter));
          } else if constexpr (std::is_same_v<K, ContentPart::FileUrl> || std::is_same_v<K, ContentPart::FileReference>) {
            warnings.push_back(core::Warning::Unsupported{
                std::is_same_v<K, ContentPart::FileUrl> ? "file_url part" : "file_reference part",
                "Bedrock Converse takes a file's data only; the part was left out"});
          }
        },
        part.value);
    add_cache_point(part, content);
  }
}

void assistant_message(const core::LanguageModelPromptMessage& message, bool final_message, std::vector<Json>& content) {
  bool has_reasoning = false;
  // The whole message is scanned first because a blank text may stand before the reasoning part.
  // With reasoning anywhere in the message blank texts are kept; without it they are dropped.
  for (const auto& part : message.content) has_reasoning = has_reasoning || std::holds_alternative<ContentPart::Reasoning>(part.value);
  for (std::size_t i = 0; i < message.content.size(); ++i) {
    const auto& part = message.content[i];
    if (const auto* text = std::get_if<ContentPart::Text>(&part.value)) {
      // The trimmed view serves two ends: the blank test, and the text sent when this part closes
      // the prompt. "Hi \n" goes as "Hi" there and unchanged anywhere else.
      const std::string_view trimmed = core::trim_unicode_whitespace(text->text);
      if (has_reasoning || !trimmed.empty()) {
        // Only the very last text of the prompt loses its outer white space.
        const bool last = final_message && i + 1 == message.content.size();
        content.push_back(text_block(last ? std::string(trimmed) : text->text));
      }
    } else if (const auto* reasoning = std::get_if<ContentPart::Reasoning>(&part.value)) {
      // A signature takes precedence over redacted data. Reasoning with neither is left out of the
      // request.
      if (reasoning->signature) {
        Json block = Json::object();
        block["text"] = reasoning->text;
        block["signature"] = *reasoning->signature;
        content.push_back(Json{{"reasoningContent", Json{{"reasoningText", std::move(block)}}}});
      } else if (const std::string* redacted = redacted_data(reasoning->provider_options)) {
        content.push_back(Json{{"reasoningContent", Json{{"redactedContent", *redacted}}}});
      }
    } else if (const auto* call = std::get_if<ContentPart::ToolCall>(&part.value)) {
      content.push_back(tool_use_block(*call));
    }
    add_cache_point(part, content);
  }
}

Json message_of(std::string_view role, std::vector<Json> content) {
  Json message = Json::object();
  message["role"] = role;
  message["content"] = std::move(content);
  return message;
}

}  // namespace

// A run of refused characters is only remembered, and written as one space when the next accepted
// character arrives. That is why no space can lead, trail or repeat: "a__b.c!" gives "a b c", and
// "Résumé" gives "R sum", since each accented letter is two refused bytes in UTF-8.
std::string clean_document_name(std::string_view name) {
  std::string out;
  bool space = false;
  for (const char c : name) {
    if (!allowed_in_document_name(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

void bedrock_media_block(std::string data, std::string_view media_type, const std::optional<std::string>& filename,
                         const std::optional<Json>& provider_options, std::vector<Json>& blocks,
                         std::uint32_t& counter) {
  Json source{{"bytes", std::move(data)}};
  // Without a "/" the find gives npos and the whole string is compared, so a bare "image" is an
  // image too, sent as png.
  if (media_type.substr(0, media_type.find('/')) == "image") {
    Json image = Json::object();
    image["format"] = format_of(kImageFormats, media_type, "png");
    image["source"] = std::move(source);
    blocks.push_back(Json{{"image", std::move(image)}});
    return;
  }
  Json document = Json::object();
  document["format"] = format_of(kDocumentFormats, media_type, "txt");
  document["name"] = document_name(filename, counter);
  document["source"] = std::move(source);
  if (provider_options) {
    // The flag under "bedrock" decides whenever it is a boolean: false there wins over true under
    // "amazonBedrock". Images have returned by now, so only documents can carry citations.
    auto enabled = citations_flag(*provider_options, "bedrock");
    if (!enabled) enabled = citations_flag(*provider_options, "amazonBedrock");
    if (enabled.value_or(false)) document["citations"] = Json{{"enabled", true}};
  }
  blocks.push_back(Json{{"document", std::move(document)}});
}

std::optional<Json> bedrock_cache_point(const ContentPart& part) {
  // The explicit return type lets every part kind yield one pointer type. Null means that the kind
  // takes no cache point, which is a different case from an empty optional, and the line after the
  // visit tests both.
  const std::optional<Json>* options = std::visit(
      [](const auto& p) -> const std::optional<Json>* {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, ContentPart::Text> || std::is_same_v<K, ContentPart::Image> ||
                      std::is_same_v<K, ContentPart::File> || std::is_same_v<K, ContentPart::FileBase64>)
          return &p.provider_options;
        return nullptr;
      },
      part.value);
  if (!options || !*options) return std::nullopt;
  // The first key that has a "cachePoint" wins, and its value is copied without being checked.
  for (const std::string_view key : {"bedrock", "amazonBedrock"}) {
    const Json* provider = common::json_member(**options, key);
    if (const Json* point = provider ? common::json_member(*provider, "cachePoint") : nullptr)
      return Json{{"cachePoint", *point}};
  }
  return std::nullopt;
}

// Needs `prompt` to stay alive and unchanged during the call only: `turns` points into it, while
// the result owns its blocks.
ConverseMessages build_bedrock_messages(const std::vector<core::LanguageModelPromptMessage>& prompt) {
  ConverseMessages out;
  // System messages go to the system blocks wherever they stand (the request
  // warns of a later one; a blank later one adds nothing), and the turns
  // around one join as if it were not there: the service takes no two user
  // turns in a row.
  std::vector<const core::LanguageModelPromptMessage*> turns;
  for (const auto& message : prompt) {
    // `turns` also records whether a turn has been seen yet, so a system message before the first
    // turn is passed on even when it is blank.
    if (message.role != core::Role::System) turns.push_back(&message);
    else if (turns.empty() || !common::is_blank_message(message)) system_group(message, out);
  }
  std::uint32_t counter = 0;
  std::size_t start = 0;
  // Each pass takes one run [start, end). The roles user, tool, assistant, user give [0, 2), [2,
  // 3) and [3, 4), so three messages. `end` begins at start + 1, which guarantees progress.
  while (start < turns.size()) {
    const Group group = group_of(turns[start]->role);
    std::size_t end = start + 1;
    while (end < turns.size() && group_of(turns[end]->role) == group) ++end;
    const bool last_group = end == turns.size();
    std::vector<Json> content;
    for (std::size_t i = start; i < end; ++i) {
      // The flag is true for the closing turn of the prompt only, and so only when the prompt ends
      // with the assistant.
      if (group == Group::User) user_message(*turns[i], content, counter, out.warnings);
      else assistant_message(*turns[i], last_group && i + 1 == end, content);
    }
    out.messages.push_back(message_of(group == Group::User ? "user" : "assistant", std::move(content)));
    start = end;
  }
  return out;
}

}  // namespace drelvo::providers::bedrock
