// The prompt in its two shapes: `ModelPrompt` as Python passes it (a text, or
// messages whose content is a text or content parts), and the standard form
// that models receive (`LanguageModelPromptMessage` list), with their JSON
// readers and writers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/content_part.hpp"
#include "core/model/warning.hpp"

namespace drelvo::core {

enum class Role : std::uint8_t { System, User, Assistant, Tool };
std::string_view role_name(Role role);

struct MessageContent {
  std::variant<std::string, std::vector<ContentPart>> value;  // Text or Parts
};

struct ModelMessage {
  Role role = Role::User;
  MessageContent content;
};

struct ModelPrompt {
  std::variant<std::string, std::vector<ModelMessage>> value;  // Text or Messages
};

struct LanguageModelPromptMessage {
  Role role = Role::User;
  std::vector<ContentPart> content;
  std::optional<Json> provider_options;
};

// The standard form: present instructions (also empty ones) first as a
// system message, a text prompt as one user message, text contents as one
// text part; no message gets provider options.
std::vector<LanguageModelPromptMessage> standardize_prompt(const ModelPrompt& prompt,
                                                           const std::optional<std::string>& instructions);
// The same, taking the prompt's texts and parts over.
std::vector<LanguageModelPromptMessage> standardize_prompt(ModelPrompt&& prompt,
                                                           const std::optional<std::string>& instructions);

// Reads the prompt argument: a text or a list of messages. A failure inside
// a message carries its place (JsonReadError::path), such as "[2].role".
ModelPrompt model_prompt_from_value(const Json& value);
// The same, adding to `warnings` one for each member the reading skipped,
// named by its place ("prompt[1].tool_calls"), so that nothing written in
// a prompt is left out unseen.
ModelPrompt model_prompt_from_value(const Json& value, std::vector<Warning>& warnings);

// The prompt texts nearly every call passes, read without a JSON value
// between: a JSON string, or a non-empty list of messages written exactly
// as {"role": <name>, "content": <text>}. Nothing for any other text, valid
// or not; `model_prompt_from_value` reads those (and words their errors).
std::optional<ModelPrompt> read_text_only_prompt(std::string_view text);

LanguageModelPromptMessage deserialize_language_model_prompt_message(JsonReader& r);
void read_json(JsonReader& r, LanguageModelPromptMessage& out);
void from_json_value(const Json& v, LanguageModelPromptMessage& out);

// "role", "content", "provider_options" (null when absent), always all three.
Json language_model_prompt_message_to_value(const LanguageModelPromptMessage& message);
void serialize_language_model_prompt_message(const LanguageModelPromptMessage& message, std::string& out);
void write_json(JsonWriter& w, const LanguageModelPromptMessage& message);
void write_json(JsonValueWriter& w, const LanguageModelPromptMessage& message);

// "role" and "content": a text content as a string, parts as an array.
void serialize_model_message(const ModelMessage& message, std::string& out);
void write_json(JsonWriter& w, const ModelMessage& message);

// Readers of the parts of a message, for the records that hold them. A
// content is a text or a list of content parts.
void from_json_value(const Json& v, MessageContent& out);
void read_json(JsonReader& r, MessageContent& out);
void from_json_value(const Json& v, ModelMessage& out);
void read_json(JsonReader& r, ModelMessage& out);

// Role readers, for the records that hold one: from text a name (or an
// object naming it with null); from a value also the role's index.
void read_json(JsonReader& r, Role& out);
void from_json_value(const Json& v, Role& out);
void write_json(JsonWriter& w, Role role);
void write_json(JsonValueWriter& w, Role role);

}  // namespace drelvo::core
