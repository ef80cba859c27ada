#include "core/json/choice_read.hpp"

#include <algorithm>

namespace drelvo::core {

namespace {

std::size_t find_tag(std::string_view tag, const TagInfo& info) {
  for (std::size_t i = 0; i < info.names.size(); ++i)
    if (info.names[i] == tag) return i;
  throw_unknown_variant(tag, info.names.data(), info.names.size());
}

std::size_t read_tag(JsonReader& r, const TagInfo& info) {
  std::size_t kind = 0;
  at_member(info.key, [&] {
    if (r.peek_ws() != '"') r.fail_invalid_type("variant identifier");
    kind = find_tag(r.read_key(), info);
  });
  return kind;
}

std::vector<std::pair<std::string, Json>> read_kept_members(JsonReader& r,
                                                            const std::span<const std::string_view>* keep) {
  open_map(r);
  std::vector<std::pair<std::string, Json>> members;
  JsonKeySet seen;
  bool first = true;
  while (r.next_key(first)) {
    const std::string_view name = r.read_key();
    r.check_key(seen, name);
    std::string key(name);
    r.expect_colon();
    if (keep && std::find(keep->begin(), keep->end(), key) == keep->end()) {
      r.skip_value();
      continue;
    }
    Json value = r.read_value();
    members.emplace_back(std::move(key), std::move(value));
  }
  r.leave();
  return members;
}

}  // namespace

std::vector<std::pair<std::string, Json>> read_members(JsonReader& r) { return read_kept_members(r, nullptr); }

Json parse_service_object(std::string_view text, std::span<const std::string_view> keep) {
  return read_service_document(text, [&](JsonReader& r) {
    Json object = Json::object();
    for (auto& [key, value] : read_kept_members(r, &keep)) object[key] = std::move(value);
    return object;
  });
}

std::vector<std::pair<std::string, Json>> read_members(JsonReader& r, std::span<const std::string_view> keep) {
  return read_kept_members(r, &keep);
}

TaggedBody read_tagged(JsonReader& r, const TagInfo& info) {
  TaggedBody body;
  const int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    bool seen_tag = false;
    JsonKeySet seen;
    bool first = true;
    while (r.next_key(first)) {
      const std::string_view name = r.read_key();
      if (name != info.key) r.check_key(seen, name);
      std::string key(name);
      if (key == info.key) {
        if (seen_tag) throw_duplicate_field(info.key);
        seen_tag = true;
        r.expect_colon();
        body.kind = read_tag(r, info);
      } else {
        r.expect_colon();
        Json value = r.read_value();
        body.members.emplace_back(std::move(key), std::move(value));
      }
    }
    r.leave();
    if (!seen_tag) throw_missing_field(info.key);
    return body;
  }
  if (c == '[') {
    if (CallerDocument::objects_only()) refuse_array_form(r, info.expecting, user_expectation(info.expecting));
    r.enter();
    body.array_form = true;
    bool first = true;
    if (!r.next_element(first)) throw_missing_field(info.key);
    body.kind = read_tag(r, info);
    while (r.next_element(first)) body.elements.push_back(r.read_value());
    r.leave();
    return body;
  }
  if (c < 0) r.fail_eof_value();
  r.fail_invalid_type(info.expecting);
}

void record_from_tagged(const TaggedBody& body, void* out, const RecordInfo& info) {
  if (body.array_form) return record_from_array(std::span<const Json>(body.elements), out, info);
  record_from_members(body.members, out, info);
}

namespace {

std::size_t tag_index_from_value(const Json& tag, const TagInfo& info) {
  if (tag.is_string()) return find_tag(tag.get_ref<const std::string&>(), info);
  if (tag.is_number_unsigned() || (tag.is_number_integer() && tag.get<std::int64_t>() >= 0)) {
    const auto i = tag.get<std::uint64_t>();
    if (i >= info.names.size())
      throw_invalid_value(found_integer(i), "variant index 0 <= i < " + std::to_string(info.names.size()));
    return static_cast<std::size_t>(i);
  }
  throw_invalid_type(found_of(tag), "variant identifier");
}

}  // namespace

std::size_t tag_from_value(const Json& v, const TagInfo& info) {
  std::size_t kind = 0;
  if (v.is_object()) {
    const auto it = v.find(info.key);
    if (it == v.end()) throw_missing_field(info.key);
    at_member(info.key, [&] { kind = tag_index_from_value(*it, info); });
    return kind;
  }
  if (v.is_array() && !CallerDocument::objects_only()) {
    if (v.empty()) throw_missing_field(info.key);
    at_member(info.key, [&] { kind = tag_index_from_value(v.front(), info); });
    return kind;
  }
  throw_invalid_type(found_of(v), info.expecting);
}

void record_from_tagged_value(const Json& v, void* out, const RecordInfo& info) {
  if (v.is_array()) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    return record_from_array(std::span<const Json>(elements).subspan(1), out, info);
  }
  // The tag is not a member of any kind, so it is skipped, without a note.
  record_from_value_except(v, out, info, "type");
}

std::size_t unit_enum_from_value(const Json& v, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw_unknown_variant(name, names.data(), names.size());
  };
  if (v.is_string()) return lookup(v.get_ref<const std::string&>());
  if (!v.is_object()) throw_invalid_type(found_of(v), "string or map");
  if (v.size() != 1) throw_invalid_value("map", "map with a single key");
  const auto member = v.begin();
  const std::size_t i = lookup(member.key());
  if (!member.value().is_null()) throw_invalid_type(found_of(member.value()), "unit variant");
  return i;
}

}  // namespace drelvo::core
