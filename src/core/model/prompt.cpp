#include "core/model/prompt.hpp"

#include <algorithm>
#include <iterator>

#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kRoleNames[] = {"system", "user", "assistant", "tool"};


constexpr FieldInfo kModelMessageFields[] = {
    required<&ModelMessage::role>("role"),
    required<&ModelMessage::content>("content"),
};
constexpr RecordInfo kModelMessage{"struct ModelMessage", kModelMessageFields, false,
                                   "a message object such as {\"role\": \"user\", \"content\": \"Hi\"}"};

constexpr FieldInfo kPromptMessageFields[] = {
    required<&LanguageModelPromptMessage::role>("role"),
    required<&LanguageModelPromptMessage::content>("content"),
    optional<&LanguageModelPromptMessage::provider_options>("provider_options"),
};
constexpr RecordInfo kPromptMessage{"struct LanguageModelPromptMessage", kPromptMessageFields};

template <class W>
void write_prompt_message(W& w, const LanguageModelPromptMessage& m) {
  w.begin_object();
  w.member("role"_key, m.role);
  w.member("content"_key, m.content);
  w.member("provider_options"_key, m.provider_options, IfAbsent::Null);
  w.end_object();
}

}  // namespace

std::string_view role_name(Role role) { return kRoleNames[static_cast<std::size_t>(role)]; }
void write_json(JsonWriter& w, Role role) { w.string(role_name(role)); }
void write_json(JsonValueWriter& w, Role role) { w.string(role_name(role)); }

void read_json(JsonReader& r, Role& out) { out = static_cast<Role>(r.read_unit_enum(kRoleNames, std::size(kRoleNames))); }

// Also the role's index, which only the prompt argument accepts.
void from_json_value(const Json& v, Role& out) {
  if (v.is_number_integer()) {
    const bool in_range = (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) &&
                          v.get<std::uint64_t>() < std::size(kRoleNames);
    if (!in_range) throw_invalid_value(found_of(v), "variant index 0 <= i < 4");
    out = static_cast<Role>(v.get<std::uint64_t>());
    return;
  }
  out = static_cast<Role>(unit_enum_from_value(v, kRoleNames));
}

// MessageContent is only read from parsed values; its text reader buffers.
// A list is read as parts, and a part that fails says why.
void from_json_value(const Json& v, MessageContent& out) {
  if (v.is_string()) {
    out.value = v.get<std::string>();
    return;
  }
  if (!v.is_array()) throw_invalid_type(found_of(v), "a string or a list of content parts");
  std::vector<ContentPart> parts;
  from_json_value(v, parts);
  out.value = std::move(parts);
}
void read_json(JsonReader& r, MessageContent& out) { from_json_value(r.read_value(), out); }

void from_json_value(const Json& v, ModelMessage& out) { record_from_value(v, &out, kModelMessage); }
void read_json(JsonReader& r, ModelMessage& out) { read_record(r, &out, kModelMessage); }

namespace {

// One message written as {"role": <name>, "content": <text>}, members in
// either order; false for anything else.
bool read_text_only_message(JsonReader& r, ModelMessage& m) {
  if (r.peek_ws() != '{') return false;
  r.enter();
  bool first = true;
  bool has_role = false;
  bool has_content = false;
  while (r.next_key(first)) {
    if (!has_role && r.take_key("role")) {
      has_role = true;
      r.expect_colon();
      if (r.peek_ws() != '"') return false;
      const std::string_view name = r.read_string_view();
      const auto* found = std::find(std::begin(kRoleNames), std::end(kRoleNames), name);
      if (found == std::end(kRoleNames)) return false;
      m.role = static_cast<Role>(found - std::begin(kRoleNames));
    } else if (!has_content && r.take_key("content")) {
      has_content = true;
      r.expect_colon();
      if (r.peek_ws() != '"') return false;
      m.content.value = r.read_string();
    } else {
      return false;
    }
  }
  r.leave();
  return has_role && has_content;
}

std::optional<ModelPrompt> read_text_only_prompt_or_fail(std::string_view text) {
  JsonReader r(text);
  ModelPrompt prompt;
  const int c = r.peek_ws();
  if (c == '"') {
    prompt.value = r.read_string();
  } else if (c == '[') {
    auto& messages = prompt.value.emplace<std::vector<ModelMessage>>();
    r.enter();
    bool first = true;
    while (r.next_element(first))
      if (!read_text_only_message(r, messages.emplace_back())) return std::nullopt;
    r.leave();
    if (messages.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (r.peek_ws() >= 0) return std::nullopt;
  return prompt;
}

}  // namespace

std::optional<ModelPrompt> read_text_only_prompt(std::string_view text) {
  try {
    return read_text_only_prompt_or_fail(text);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

ModelPrompt model_prompt_from_value(const Json& value) {
  if (value.is_string()) return ModelPrompt{value.get<std::string>()};
  if (!value.is_array()) throw_invalid_type(found_of(value), "a string or a list of messages");
  std::vector<ModelMessage> messages;
  from_json_value(value, messages);
  return ModelPrompt{std::move(messages)};
}

namespace {

// Members of other message shapes, with where this prompt takes what they hold.
struct MemberHint {
  std::string_view key;
  std::string_view hint;
};
constexpr MemberHint kMessageMemberHints[] = {
    {"tool_calls",
     "write each call as a `tool_call` part of `content`: "
     R"({"type": "tool_call", "tool_call_id": "call_1", "tool_name": "get_weather", "input": {"city": "Paris"}})"},
    {"tool_call_id",
     "a `tool` message names the call in each `tool_result` part of `content`: "
     R"({"type": "tool_result", "tool_call_id": "call_1", "tool_name": "get_weather", "result": "21C"})"},
};

Warning prompt_member_warning(const SkippedMember& member) {
  std::string feature = "prompt" + member.place;
  // A member of a message itself: "[1].tool_calls".
  const std::size_t close = member.place.find(']');
  if (member.place.starts_with('[') && close != std::string::npos && close + 1 < member.place.size() &&
      member.place[close + 1] == '.') {
    const std::string_view key = std::string_view(member.place).substr(close + 2);
    for (const auto& [name, hint] : kMessageMemberHints)
      if (key == name)
        return Warning::Unsupported{std::move(feature), "unknown member, ignored; " + std::string(hint)};
  }
  Warning warning = skipped_member_warning(member);
  std::get<Warning::Unsupported>(warning.value).feature = std::move(feature);
  return warning;
}

}  // namespace

ModelPrompt model_prompt_from_value(const Json& value, std::vector<Warning>& warnings) {
  std::vector<SkippedMember> skipped;
  ModelPrompt prompt;
  {
    const CallerDocument document(&skipped, false);
    prompt = model_prompt_from_value(value);
  }
  for (const auto& member : skipped) warnings.push_back(prompt_member_warning(member));
  return prompt;
}

namespace {

// `Prompt` is `const ModelPrompt` (texts copied) or `ModelPrompt` (texts moved).
template <class Prompt>
std::vector<LanguageModelPromptMessage> standardize(Prompt& prompt, const std::optional<std::string>& instructions) {
  constexpr bool kMove = !std::is_const_v<Prompt>;
  auto take = [](auto& value) -> decltype(auto) {
    if constexpr (kMove) return std::move(value);
    else return static_cast<const std::remove_reference_t<decltype(value)>&>(value);
  };
  std::vector<LanguageModelPromptMessage> out;
  auto add_text = [&](Role role, std::string text) {
    auto& message = out.emplace_back();
    message.role = role;
    message.content.emplace_back(ContentPart::Text{std::move(text), std::nullopt});
  };
  if (auto* text = std::get_if<std::string>(&prompt.value)) {
    out.reserve(instructions ? 2 : 1);
    if (instructions) add_text(Role::System, *instructions);
    add_text(Role::User, take(*text));
    return out;
  }
  auto& messages = std::get<std::vector<ModelMessage>>(prompt.value);
  out.reserve(messages.size() + (instructions ? 1 : 0));
  if (instructions) add_text(Role::System, *instructions);
  for (auto& m : messages) {
    if (auto* text = std::get_if<std::string>(&m.content.value)) {
      add_text(m.role, take(*text));
    } else {
      out.push_back({m.role, take(std::get<std::vector<ContentPart>>(m.content.value)), std::nullopt});
    }
  }
  return out;
}

}  // namespace

std::vector<LanguageModelPromptMessage> standardize_prompt(const ModelPrompt& prompt,
                                                           const std::optional<std::string>& instructions) {
  return standardize(prompt, instructions);
}

std::vector<LanguageModelPromptMessage> standardize_prompt(ModelPrompt&& prompt,
                                                           const std::optional<std::string>& instructions) {
  return standardize(prompt, instructions);
}

LanguageModelPromptMessage deserialize_language_model_prompt_message(JsonReader& r) {
  LanguageModelPromptMessage m;
  read_record(r, &m, kPromptMessage);
  return m;
}
void read_json(JsonReader& r, LanguageModelPromptMessage& out) { read_record(r, &out, kPromptMessage); }
void from_json_value(const Json& v, LanguageModelPromptMessage& out) { record_from_value(v, &out, kPromptMessage); }

void write_json(JsonWriter& w, const LanguageModelPromptMessage& m) { write_prompt_message(w, m); }
void write_json(JsonValueWriter& w, const LanguageModelPromptMessage& m) { write_prompt_message(w, m); }

Json language_model_prompt_message_to_value(const LanguageModelPromptMessage& message) {
  JsonValueWriter w;
  write_prompt_message(w, message);
  return w.take();
}

void serialize_language_model_prompt_message(const LanguageModelPromptMessage& message, std::string& out) {
  JsonWriter w(out);
  write_prompt_message(w, message);
}

void write_json(JsonWriter& w, const ModelMessage& m) {
  w.begin_object();
  w.member("role"_key, m.role);
  w.key("content"_key);
  std::visit([&](const auto& content) { w.write(content); }, m.content.value);
  w.end_object();
}

void serialize_model_message(const ModelMessage& message, std::string& out) {
  JsonWriter w(out);
  write_json(w, message);
}

}  // namespace drelvo::core
