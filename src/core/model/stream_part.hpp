// StreamPart: one piece of a streamed answer, in eighteen kinds (block
// starts, deltas and ends; complete tool calls and results; files;
// sources; response metadata; stream start; finish; in-band error; raw
// chunks). Written as an object with one member named after the kind.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/core_error.hpp"
#include "core/model/finish_reason.hpp"
#include "core/model/output_content.hpp"
#include "core/model/response_metadata.hpp"
#include "core/model/usage.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

class JsonWriter;

struct StreamPart {
  struct TextStart {
    std::string id;
    std::optional<Json> provider_metadata;
  };
  struct TextDelta {
    std::string id;
    std::string delta;
    std::optional<Json> provider_metadata;
  };
  struct TextEnd {
    std::string id;
    std::optional<Json> provider_metadata;
  };
  struct StreamStart {
    std::vector<Warning> warnings;
  };
  struct Finish {
    FinishReason finish_reason;
    Usage usage;
    std::optional<Json> provider_metadata;
  };
  struct Error {
    CoreError error;
  };
  struct ToolInputStart {
    std::string id;
    std::string tool_name;
    std::optional<bool> provider_executed;
    std::optional<bool> dynamic;
    std::optional<std::string> title;
    std::optional<Json> provider_metadata;
  };
  struct ToolInputDelta {
    std::string id;
    std::string delta;
    std::optional<Json> provider_metadata;
  };
  struct ToolInputEnd {
    std::string id;
    std::optional<Json> provider_metadata;
  };
  using ToolCall = OutputContent::ToolCall;
  using ToolResult = OutputContent::ToolResult;
  using File = OutputContent::File;
  struct ReasoningStart {
    std::string id;
    std::optional<Json> provider_metadata;
  };
  struct ReasoningDelta {
    std::string id;
    std::string delta;
    std::optional<Json> provider_metadata;
  };
  struct ReasoningEnd {
    std::string id;
    std::optional<Json> provider_metadata;
  };
  // Only id, timestamp and model_id are written.
  using ResponseMetadata = core::ResponseMetadata;
  using Source = OutputContent::Source;
  struct Raw {
    Json raw_value;
  };

  using Kind = std::variant<TextStart, TextDelta, TextEnd, StreamStart, Finish, Error, ToolInputStart,
                            ToolInputDelta, ToolInputEnd, ToolCall, ToolResult, File, ReasoningStart,
                            ReasoningDelta, ReasoningEnd, ResponseMetadata, Source, Raw>;
  Kind value;

  StreamPart() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, StreamPart>)
  StreamPart(T&& kind) : value(std::forward<T>(kind)) {}
};

void write_json(JsonWriter& w, const StreamPart& part);
// Appends the part's compact JSON text to `buffer`.
void serialize_stream_part(const StreamPart& part, std::string& buffer);

}  // namespace drelvo::core
