// Helpers for the parts of a prompt that several services send the same way.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/content_part.hpp"
#include "core/model/prompt.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// Whether the media type's part before the first "/" (the whole of it
// without one) is exactly "image".
bool is_image_media_type(std::string_view media_type);

// "data:{media_type};base64,{base64_data}".
std::string data_url(std::string_view media_type, std::string_view base64_data);

// An image's media type, guessed from the base64 data's first characters
// when it is only "image" or "image/*" (PNG when nothing matches); any
// other media type is returned unchanged.
std::string resolve_image_media_type(std::string_view media_type, std::string_view base64_data);

// The error text for a file reference without an id for `provider`, listing
// the names it holds in their stored order.
std::string missing_reference_message(const core::Json& reference, std::string_view provider);

// The warning for a part that a service cannot carry and so does not send;
// its feature names the part's kind ("file_url part").
core::Warning unsent_part_warning(const core::ContentPart& part, std::string details);

// The texts of the Text parts, in part order; other parts are skipped.
std::vector<std::string_view> collect_text_part_strs(std::span<const core::ContentPart> content);

// A JSON string's own text, else the value's compact JSON text.
std::string string_or_json_text(const core::Json& value);

// The texts of the Text parts joined with nothing between them.
std::string joined_text(std::span<const core::ContentPart> content);

// Whether the text is empty or white space only.
bool is_blank(std::string_view text);
// Whether the message holds nothing but blank texts (or nothing at all).
bool is_blank_message(const core::LanguageModelPromptMessage& message);

// The texts of a system message that are not blank, in part order: each is
// sent, none glued to another.
std::vector<std::string_view> system_texts(std::span<const core::ContentPart> content);
// Those texts with a blank line between them, for a service whose system
// message is one string.
std::string system_paragraphs(std::span<const core::ContentPart> content);
// A system message's content for a service that takes a string or a list of
// text parts: its one text as a string ("" when it has none), else one
// {"type": "text", "text"} entry per text.
core::Json system_text_parts(std::span<const core::ContentPart> content);

// The chat-completion shapes of an assistant's tool calls and of tool
// results: one {"id", "type": "function", "function": {"name", "arguments"}}
// per ToolCall part (a null input sent as "{}"), and one tool message per
// ToolResult part, appended to `messages`.
core::Json chat_assistant_tool_calls(std::span<const core::ContentPart> content);
void append_chat_tool_messages(std::span<const core::ContentPart> content, std::vector<core::Json>& messages);

}  // namespace drelvo::providers::common
