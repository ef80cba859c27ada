#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

namespace {

std::size_t kind_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  throw_unknown_variant(name, names.data(), names.size());
}

}  // namespace

std::size_t open_keyed_choice(JsonReader& r, std::span<const std::string_view> names, std::string_view content_kind) {
  const int c = r.peek_ws();
  if (c == '"') {
    kind_index(r.read_string_view(), names);
    throw_invalid_type("unit variant", content_kind);
  }
  if (c == '{') {
    r.enter();
    if (r.peek_ws() != '"') r.fail_invalid_type("variant identifier");
    const std::size_t i = kind_index(r.read_string_view(), names);
    r.expect_colon();
    return i;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_peek(JsonErrorCategory::Syntax, "expected value");
}

void close_keyed_choice(JsonReader& r) {
  const int c = r.peek_ws();
  if (c == '}') {
    r.bump();
    r.leave();
    return;
  }
  if (c < 0) r.fail_here(JsonErrorCategory::Eof, "EOF while parsing an object");
  r.fail_here(JsonErrorCategory::Syntax, "expected value");
}

std::pair<std::size_t, const Json*> keyed_choice_from_value(const Json& v, std::span<const std::string_view> names,
                                                            std::string_view content_kind) {
  if (v.is_string()) {
    kind_index(v.get_ref<const std::string&>(), names);
    throw_invalid_type("unit variant", content_kind);
  }
  if (!v.is_object()) throw_invalid_type(found_of(v), "string or map");
  if (v.size() != 1) throw_invalid_value("map", "map with a single key");
  const auto item = v.items().begin();
  return {kind_index(item.key(), names), &item.value()};
}

}  // namespace drelvo::core
