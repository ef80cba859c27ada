// OutputContent: one generated item of a model's answer (text, tool call,
// source, reasoning, file, tool result). The tool call, tool result, file
// and source records are shared with the stream parts, which write them the
// same way.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/file_data.hpp"

namespace drelvo::core {

class JsonWriter;
struct WrittenText;

struct OutputContent {
  struct Text {
    std::string text;
    std::optional<Json> provider_metadata;
  };
  struct ToolCall {
    std::string tool_call_id;
    std::string tool_name;
    Json input;
    std::optional<bool> provider_executed;
    std::optional<bool> dynamic;
    std::optional<std::string> thought_signature;
    std::optional<Json> provider_metadata;
  };
  struct Source {
    std::string id;
    std::string source_type;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<Json> provider_metadata;
  };
  struct Reasoning {
    std::string text;
    std::optional<Json> provider_metadata;
  };
  struct File {
    GeneratedFileData data;
    std::string media_type;
    std::optional<Json> provider_metadata;
  };
  struct ToolResult {
    std::string tool_call_id;
    std::string tool_name;
    Json result;
    std::optional<bool> is_error;
    std::optional<bool> preliminary;
    std::optional<bool> dynamic;
    std::optional<Json> provider_metadata;
  };

  using Kind = std::variant<Text, ToolCall, Source, Reasoning, File, ToolResult>;
  Kind value;

  OutputContent() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, OutputContent>)
  OutputContent(T&& kind) : value(std::forward<T>(kind)) {}
};

// {"Text":{...}}, {"ToolCall":{...}}, ...: one member named after the kind.
void write_json(JsonWriter& w, const OutputContent& item);
// An answer's items as a list of those objects. The text of a lone text
// item, which is the answer's whole text, is copied from `text` when that
// is written already (size not 0), and noted there when not.
void write_answer_content(JsonWriter& w, const std::vector<OutputContent>& content, WrittenText& text);

// The inner objects of the shared kinds.
void write_json(JsonWriter& w, const OutputContent::ToolCall& call);
void write_json(JsonWriter& w, const OutputContent::Source& source);
void write_json(JsonWriter& w, const OutputContent::File& file);
void write_json(JsonWriter& w, const OutputContent::ToolResult& result);

}  // namespace drelvo::core
