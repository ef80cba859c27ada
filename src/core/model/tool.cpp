#include "core/model/tool.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kFunctionToolFields[] = {
    required<&FunctionTool::name>("name"),
    optional<&FunctionTool::description>("description"),
    required<&FunctionTool::input_schema>("input_schema"),
    optional<&FunctionTool::strict>("strict"),
    defaulted<&FunctionTool::provider_options>("provider_options"),
    defaulted<&FunctionTool::input_examples>("input_examples"),
};
constexpr FieldInfo kProviderToolFields[] = {
    required<&ProviderTool::id>("id"),
    required<&ProviderTool::name>("name"),
    required<&ProviderTool::args>("args"),
};
constexpr RecordInfo kToolRecords[] = {
    {"struct FunctionTool", kFunctionToolFields},
    {"struct ProviderTool", kProviderToolFields},
};
constexpr std::string_view kToolTags[] = {"function", "provider"};
constexpr TagInfo kToolTag{"type", kToolTags, "internally tagged enum Tool"};

template <class W>
void write_tool(W& w, const Tool& tool) {
  w.begin_object();
  w.member("type", kToolTags[tool.value.index()]);
  if (const auto* f = std::get_if<FunctionTool>(&tool.value)) {
    w.member("name", f->name);
    w.member("description", f->description, IfAbsent::Omit);
    w.member("input_schema", f->input_schema);
    w.member("strict", f->strict, IfAbsent::Omit);
    w.member("provider_options", f->provider_options, IfAbsent::Omit);
    w.member("input_examples", f->input_examples, IfAbsent::Omit);
  } else {
    const auto& p = std::get<ProviderTool>(tool.value);
    w.member("id", p.id);
    w.member("name", p.name);
    w.member("args", p.args);
  }
  w.end_object();
}

// ---------------------------------------------------------------------------
// Tool choice: a string, or an object naming a tool.

constexpr std::string_view kChoiceNames[] = {"auto", "none", "required"};
constexpr std::string_view kChoiceShapes = "`auto`, `none`, `required` or {\"type\": \"tool\", \"toolName\": ...}";

ToolChoice choice_from_string(const std::string& s) {
  for (std::size_t i = 0; i < std::size(kChoiceNames); ++i)
    if (kChoiceNames[i] == s) return {static_cast<ToolChoice::Kind>(i), {}};
  throw_data_error("unknown toolChoice '" + s + "' (expected auto/none/required or {type:\"tool\",toolName})");
}

struct NamedChoice {
  std::string type;
  std::optional<std::string> tool_name;
};
constexpr FieldInfo kNamedChoiceFields[] = {
    required<&NamedChoice::type>("type"),
    optional<&NamedChoice::tool_name>("toolName"),
};
constexpr RecordInfo kNamedChoice{"struct ToolChoice", kNamedChoiceFields};

ToolChoice choice_from_named(const NamedChoice& named) {
  if (named.type != "tool") throw_data_error("unknown toolChoice type '" + named.type + "' (expected \"tool\")");
  if (!named.tool_name) throw_data_error("toolChoice {type:\"tool\"} requires a toolName field");
  return {ToolChoice::Kind::Tool, *named.tool_name};
}

template <class ReadShape>
ToolChoice choice_from_object(ReadShape read_shape) {
  NamedChoice named;
  read_shape(named);
  return choice_from_named(named);
}

template <class W>
void write_choice(W& w, const ToolChoice& c) {
  if (c.kind != ToolChoice::Kind::Tool) {
    w.string(kChoiceNames[static_cast<std::size_t>(c.kind)]);
    return;
  }
  w.begin_object();
  w.member("type", "tool");
  w.member("toolName", c.tool_name);
  w.end_object();
}

}  // namespace

void read_json(JsonReader& r, Tool& out) {
  const TaggedBody body = read_tagged(r, kToolTag);
  emplace_kind(out.value, body.kind);
  record_from_tagged(body, kind_storage(out.value), kToolRecords[body.kind]);
}

void from_json_value(const Json& v, Tool& out) {
  emplace_kind(out.value, tag_from_value(v, kToolTag));
  record_from_tagged_value(v, kind_storage(out.value), kToolRecords[out.value.index()]);
}

void write_json(JsonWriter& w, const Tool& tool) { write_tool(w, tool); }
void write_json(JsonValueWriter& w, const Tool& tool) { write_tool(w, tool); }
Json tool_to_value(const Tool& tool) {
  JsonValueWriter w;
  write_tool(w, tool);
  return w.take();
}

void read_json(JsonReader& r, ToolChoice& out) {
  if (r.peek_ws() == '{') {
    const auto members = read_members(r);
    out = choice_from_object([&](NamedChoice& named) { record_from_members(members, &named, kNamedChoice); });
    return;
  }
  from_json_value(r.read_value(), out);
}

void from_json_value(const Json& v, ToolChoice& out) {
  if (v.is_string()) {
    out = choice_from_string(v.get_ref<const std::string&>());
  } else if (v.is_object()) {
    out = choice_from_object([&](NamedChoice& named) { record_from_value(v, &named, kNamedChoice); });
  } else {
    throw_invalid_type(found_of(v), kChoiceShapes);
  }
}

void write_json(JsonWriter& w, const ToolChoice& choice) { write_choice(w, choice); }
void write_json(JsonValueWriter& w, const ToolChoice& choice) { write_choice(w, choice); }
Json tool_choice_to_value(const ToolChoice& choice) {
  JsonValueWriter w;
  write_choice(w, choice);
  return w.take();
}

}  // namespace drelvo::core
