#include "core/model/response_format.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"

namespace drelvo::core {

namespace {

constexpr std::string_view kFormatKindNames[] = {"Text", "Json"};

// The fields of the Json kind, read as a record of their own.
struct JsonFields {
  std::optional<Json> schema;
  std::optional<std::string> name;
  std::optional<std::string> description;
};
constexpr FieldInfo kJsonFields[] = {
    optional<&JsonFields::schema>("schema"),
    optional<&JsonFields::name>("name"),
    optional<&JsonFields::description>("description"),
};
constexpr RecordInfo kJsonRecord{"struct variant ResponseFormat::Json", kJsonFields};

// The string "Json" names the kind without its data.
[[noreturn]] void fail_bare_json_kind() {
  throw_data_error("invalid type: unit variant, expected struct variant",
                   "invalid type: string \"Json\", expected {\"Json\": {\"schema\": ...}} (or \"Text\")");
}

ResponseFormat json_kind(JsonFields f) {
  return {ResponseFormat::Kind::Json, std::move(f.schema), std::move(f.name), std::move(f.description)};
}

std::size_t kind_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFormatKindNames); ++i)
    if (kFormatKindNames[i] == name) return i;
  throw_unknown_variant(name, kFormatKindNames, std::size(kFormatKindNames));
}

template <class W>
void write_format(W& w, const ResponseFormat& f) {
  if (f.kind == ResponseFormat::Kind::Text) {
    w.string("Text");
    return;
  }
  w.begin_object();
  w.key("Json");
  w.begin_object();
  w.member("schema", f.schema, IfAbsent::Null);
  w.member("name", f.name, IfAbsent::Null);
  w.member("description", f.description, IfAbsent::Null);
  w.end_object();
  w.end_object();
}

}  // namespace

void read_json(JsonReader& r, ResponseFormat& out) {
  const auto open = r.open_variant(kFormatKindNames, std::size(kFormatKindNames));
  const auto kind = static_cast<ResponseFormat::Kind>(open.index);
  if (!open.in_object) {
    if (kind == ResponseFormat::Kind::Json) fail_bare_json_kind();
    out = ResponseFormat{};
    return;
  }
  if (kind == ResponseFormat::Kind::Text) {
    r.read_unit("unit");
    out = ResponseFormat{};
  } else {
    JsonFields fields;
    {
      // A member skipped inside is named by its whole place: response_format.Json.nmae.
      const CallerDocument::Step step(CallerDocument::current(), "Json");
      read_record(r, &fields, kJsonRecord);
    }
    out = json_kind(std::move(fields));
  }
  r.close_variant();
}

void from_json_value(const Json& v, ResponseFormat& out) {
  if (v.is_string()) {
    if (kind_index(v.get_ref<const std::string&>()) == 1) fail_bare_json_kind();
    out = ResponseFormat{};
    return;
  }
  if (!v.is_object() || v.size() != 1) throw_invalid_value(found_of(v), "map with a single key");
  const auto member = v.begin();
  if (kind_index(member.key()) == 0) {
    if (!member.value().is_null()) throw_invalid_type(found_of(member.value()), "unit variant");
    out = ResponseFormat{};
    return;
  }
  JsonFields fields;
  {
    const CallerDocument::Step step(CallerDocument::current(), "Json");
    record_from_value(member.value(), &fields, kJsonRecord);
  }
  out = json_kind(std::move(fields));
}

void write_json(JsonWriter& w, const ResponseFormat& format) { write_format(w, format); }
void write_json(JsonValueWriter& w, const ResponseFormat& format) { write_format(w, format); }
Json response_format_to_value(const ResponseFormat& format) {
  JsonValueWriter w;
  write_format(w, format);
  return w.take();
}

}  // namespace drelvo::core
