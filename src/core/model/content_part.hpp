// ContentPart: one item of a message's content (text, image, file given four
// ways, reasoning, tool call, tool result), tagged by "type" in JSON. Read
// from parsed prompt values and from recording text, written as text and as
// a JSON value, and compared with number kinds kept apart.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;
class JsonWriter;
class JsonValueWriter;

using Bytes = std::vector<std::uint8_t>;

struct ContentPart {
  struct Text {
    std::string text;
    std::optional<Json> provider_options;
  };
  struct Image {
    Bytes image;
    std::string media_type;
    std::optional<Json> provider_options;
  };
  struct File {
    Bytes data;
    std::string media_type;
    std::optional<std::string> filename;
    std::optional<Json> provider_options;
  };
  // Base64 text kept exactly as given; never decoded here.
  struct FileBase64 {
    std::string data;
    std::string media_type;
    std::optional<std::string> filename;
    std::optional<Json> provider_options;
  };
  struct FileUrl {
    std::string url;
    std::string media_type;
    std::optional<Json> provider_options;
  };
  struct FileReference {
    std::string media_type;
    Json reference;
    std::optional<std::string> filename;
    std::optional<Json> provider_options;
  };
  struct Reasoning {
    std::string text;
    std::optional<std::string> signature;
    std::optional<Json> provider_options;
  };
  struct ToolCall {
    std::string tool_call_id;
    std::string tool_name;
    Json input;
    std::optional<std::string> thought_signature;
    std::optional<Json> provider_options;
  };
  struct ToolResult {
    std::string tool_call_id;
    Json result;
    std::optional<std::string> tool_name;
    std::optional<bool> is_error;
    std::optional<bool> preliminary;
    std::optional<bool> dynamic;
    std::optional<Json> provider_options;
  };

  // In kind order: the index is the kind's index in JSON.
  using Kind = std::variant<Text, Image, File, FileBase64, FileUrl, FileReference, Reasoning, ToolCall, ToolResult>;
  Kind value;

  ContentPart() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ContentPart>)
  ContentPart(T&& kind) : value(std::forward<T>(kind)) {}
};

// The part's "type" tag ("text", "file_url", ...).
std::string_view content_part_tag(const ContentPart& part);

// Readers: from a parsed value (prompts from Python; a tag may also be the
// kind's index) and from text (recordings; the tag must be a string).
ContentPart content_part_from_value(const Json& value);
ContentPart deserialize_content_part(JsonReader& r);
void read_json(JsonReader& r, ContentPart& out);
void from_json_value(const Json& v, ContentPart& out);

// Writers: the text and the value hold the same members in the same order.
void write_content_part(const ContentPart& part, std::string& out);
Json content_part_to_value(const ContentPart& part);
void write_json(JsonWriter& w, const ContentPart& part);
void write_json(JsonValueWriter& w, const ContentPart& part);

// Equal kinds with equal fields; JSON values compare structurally with
// number kinds kept apart, and an absent flag differs from false.
bool content_part_eq(const ContentPart& a, const ContentPart& b);
bool content_parts_eq(const std::vector<ContentPart>& a, const std::vector<ContentPart>& b);

}  // namespace drelvo::core
