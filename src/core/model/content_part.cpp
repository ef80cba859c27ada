/*
 * Reads, writes and compares the parts of a message, choosing the code for a kind by the index of
 * the variant. A kind is described three times: by a field table for reading, a `write_kind`
 * overload for writing and a `fields` overload for comparing. Reading finds the kind from the tag,
 * creates that alternative and fills it in place through its table. Writing puts the tag first and
 * then the members into the same object. A new member has to be added in all three places, or it
 * is lost on one of these paths.
 */
#include "core/model/content_part.hpp"

#include <tuple>

#include "core/json/json_equality.hpp"
#include "core/json/json_read.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_write.hpp"

namespace drelvo::core {

namespace {

using P = ContentPart;

// In the array form, members declared `defaulted` may be left off the end;
// the others need their element (null makes an optional one absent).
constexpr FieldInfo kTextFields[] = {
    required<&P::Text::text>("text"),
    defaulted<&P::Text::provider_options>("provider_options"),
};
constexpr FieldInfo kImageFields[] = {
    required<&P::Image::image>("image"),
    required<&P::Image::media_type>("media_type"),
    defaulted<&P::Image::provider_options>("provider_options"),
};
constexpr FieldInfo kFileFields[] = {
    required<&P::File::data>("data"),
    required<&P::File::media_type>("media_type"),
    defaulted<&P::File::filename>("filename"),
    defaulted<&P::File::provider_options>("provider_options"),
};
// Same keys as the kind holding raw bytes, so only the tag tells "file" and "file_base64" apart.
constexpr FieldInfo kFileBase64Fields[] = {
    required<&P::FileBase64::data>("data"),
    required<&P::FileBase64::media_type>("media_type"),
    defaulted<&P::FileBase64::filename>("filename"),
    defaulted<&P::FileBase64::provider_options>("provider_options"),
};
constexpr FieldInfo kFileUrlFields[] = {
    required<&P::FileUrl::url>("url"),
    required<&P::FileUrl::media_type>("media_type"),
    defaulted<&P::FileUrl::provider_options>("provider_options"),
};
// In the array form the position counts, and here `media_type` comes before the reference, while
// the other file kinds put it second.
constexpr FieldInfo kFileReferenceFields[] = {
    required<&P::FileReference::media_type>("media_type"),
    required<&P::FileReference::reference>("reference"),
    defaulted<&P::FileReference::filename>("filename"),
    defaulted<&P::FileReference::provider_options>("provider_options"),
};
// `signature` is optional but not defaulted: the array form must hold an element for it. After the
// tag, "hi" and null make a part without a signature, while "hi" alone is one element short.
constexpr FieldInfo kReasoningFields[] = {
    required<&P::Reasoning::text>("text"),
    optional<&P::Reasoning::signature>("signature"),
    defaulted<&P::Reasoning::provider_options>("provider_options"),
};
constexpr FieldInfo kToolCallFields[] = {
    required<&P::ToolCall::tool_call_id>("tool_call_id"),
    required<&P::ToolCall::tool_name>("tool_name"),
    required<&P::ToolCall::input>("input"),
    defaulted<&P::ToolCall::thought_signature>("thought_signature"),
    defaulted<&P::ToolCall::provider_options>("provider_options"),
};
// The result is accepted under the key "output" as well as "result"; `write_kind` writes only
// "result".
constexpr FieldInfo kToolResultFields[] = {
    required<&P::ToolResult::tool_call_id>("tool_call_id"),
    aliased(required<&P::ToolResult::result>("result"), "output"),
    defaulted<&P::ToolResult::tool_name>("tool_name"),
    defaulted<&P::ToolResult::is_error>("is_error"),
    defaulted<&P::ToolResult::preliminary>("preliminary"),
    defaulted<&P::ToolResult::dynamic>("dynamic"),
    defaulted<&P::ToolResult::provider_options>("provider_options"),
};

// Per kind, in kind order.
constexpr RecordInfo kRecords[] = {
    {"struct variant ContentPart::Text", kTextFields},
    {"struct variant ContentPart::Image", kImageFields},
    {"struct variant ContentPart::File", kFileFields},
    {"struct variant ContentPart::FileBase64", kFileBase64Fields},
    {"struct variant ContentPart::FileUrl", kFileUrlFields},
    {"struct variant ContentPart::FileReference", kFileReferenceFields},
    {"struct variant ContentPart::Reasoning", kReasoningFields},
    {"struct variant ContentPart::ToolCall", kToolCallFields},
    {"struct variant ContentPart::ToolResult", kToolResultFields},
};
// Catches a kind added to the variant without a record, which would make the lookups by index run
// past the end of the table.
static_assert(std::size(kRecords) == std::variant_size_v<ContentPart::Kind>);

// Indexed by kind like `kRecords`: a `FileUrl` is alternative 4 of the variant and so gets
// "file_url". Reading and writing share this table, so a changed tag affects both.
constexpr std::string_view kTags[] = {"text",     "image",          "file",      "file_base64", "file_url",
                                      "file_reference", "reasoning", "tool_call", "tool_result"};
constexpr TagInfo kTagInfo{"type", kTags, "internally tagged enum ContentPart"};

// ---------------------------------------------------------------------------

template <class W>
void write_kind(W& w, const P::Text& p) {
  w.member("text"_key, p.text);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::Image& p) {
  w.member("image"_key, p.image);
  w.member("media_type"_key, p.media_type);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::File& p) {
  w.member("data"_key, p.data);
  w.member("media_type"_key, p.media_type);
  w.member("filename"_key, p.filename, IfAbsent::Omit);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::FileBase64& p) {
  w.member("data"_key, p.data);
  w.member("media_type"_key, p.media_type);
  w.member("filename"_key, p.filename, IfAbsent::Omit);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::FileUrl& p) {
  w.member("url"_key, p.url);
  w.member("media_type"_key, p.media_type);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::FileReference& p) {
  w.member("media_type"_key, p.media_type);
  w.member("reference"_key, p.reference);
  w.member("filename"_key, p.filename, IfAbsent::Omit);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::Reasoning& p) {
  w.member("text"_key, p.text);
  // Written as null when absent, unlike the other optional members, which matches its `optional`
  // entry in the field table.
  w.member("signature"_key, p.signature, IfAbsent::Null);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::ToolCall& p) {
  w.member("tool_call_id"_key, p.tool_call_id);
  w.member("tool_name"_key, p.tool_name);
  w.member("input"_key, p.input);
  w.member("thought_signature"_key, p.thought_signature, IfAbsent::Omit);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}
template <class W>
void write_kind(W& w, const P::ToolResult& p) {
  w.member("tool_call_id"_key, p.tool_call_id);
  w.member("result"_key, p.result);
  w.member("tool_name"_key, p.tool_name, IfAbsent::Omit);
  // An absent flag leaves no key, while one that is set to false is written as false, so the
  // output keeps the two states apart.
  w.member("is_error"_key, p.is_error, IfAbsent::Omit);
  w.member("preliminary"_key, p.preliminary, IfAbsent::Omit);
  w.member("dynamic"_key, p.dynamic, IfAbsent::Omit);
  w.member("provider_options"_key, p.provider_options, IfAbsent::Omit);
}

// Written once for both writers, so text and value cannot drift apart. The `write_kind` overloads
// open no object of their own: their members land beside "type".
template <class W>
void write_part(W& w, const ContentPart& part) {
  w.begin_object();
  w.member("type"_key, kTags[part.value.index()]);
  std::visit([&](const auto& k) { write_kind(w, k); }, part.value);
  w.end_object();
}

// ---------------------------------------------------------------------------

auto fields(const P::Text& p) { return std::tie(p.text, p.provider_options); }
// The `fields` overloads tie references, so nothing is copied and the part must outlive the tuple.
// A member left out of its tuple would be ignored by `content_part_eq`.
auto fields(const P::Image& p) { return std::tie(p.image, p.media_type, p.provider_options); }
auto fields(const P::File& p) { return std::tie(p.data, p.media_type, p.filename, p.provider_options); }
auto fields(const P::FileBase64& p) { return std::tie(p.data, p.media_type, p.filename, p.provider_options); }
auto fields(const P::FileUrl& p) { return std::tie(p.url, p.media_type, p.provider_options); }
auto fields(const P::FileReference& p) { return std::tie(p.media_type, p.reference, p.filename, p.provider_options); }
auto fields(const P::Reasoning& p) { return std::tie(p.text, p.signature, p.provider_options); }
auto fields(const P::ToolCall& p) {
  return std::tie(p.tool_call_id, p.tool_name, p.input, p.thought_signature, p.provider_options);
}
auto fields(const P::ToolResult& p) {
  return std::tie(p.tool_call_id, p.result, p.tool_name, p.is_error, p.preliminary, p.dynamic, p.provider_options);
}

// Fallback for strings, bytes and flags; JSON values and optionals are taken by the two overloads
// below.
template <class T>
bool field_eq(const T& a, const T& b) {
  return a == b;
}
// Has to be declared before the optional overload, whose inner call then finds it. Otherwise
// optional JSON such as `provider_options` could end up compared with plain `==`, which does not
// keep number kinds apart.
bool field_eq(const Json& a, const Json& b) { return json_values_eq(a, b); }
template <class T>
bool field_eq(const std::optional<T>& a, const std::optional<T>& b) {
  // One side absent means unequal, so `is_error` absent differs from `is_error` false. Past this
  // check `a` stands for both sides: two absent values are equal, and two present ones are
  // compared by their content.
  if (a.has_value() != b.has_value()) return false;
  return !a || field_eq(*a, *b);
}

}  // namespace

ContentPart content_part_from_value(const Json& value) {
  ContentPart part;
  // The alternative must exist before its fields are read, because `kind_storage` hands out the
  // place they are written to. The record is then picked by the same index, since its member
  // pointers fit only that kind.
  emplace_kind(part.value, tag_from_value(value, kTagInfo));
  record_from_tagged_value(value, kind_storage(part.value), kRecords[part.value.index()]);
  return part;
}

// The text counterpart of `content_part_from_value`: the tag is resolved first, and `body` then
// carries the kind along with what is needed to read the fields.
ContentPart deserialize_content_part(JsonReader& r) {
  const TaggedBody body = read_tagged(r, kTagInfo);
  ContentPart part;
  emplace_kind(part.value, body.kind);
  record_from_tagged(body, kind_storage(part.value), kRecords[body.kind]);
  return part;
}

void read_json(JsonReader& r, ContentPart& out) { out = deserialize_content_part(r); }
void from_json_value(const Json& v, ContentPart& out) { out = content_part_from_value(v); }

void write_json(JsonWriter& w, const ContentPart& part) { write_part(w, part); }
void write_json(JsonValueWriter& w, const ContentPart& part) { write_part(w, part); }

std::string_view content_part_tag(const ContentPart& part) { return kTags[part.value.index()]; }

void write_content_part(const ContentPart& part, std::string& out) {
  JsonWriter w(out);
  write_part(w, part);
}

Json content_part_to_value(const ContentPart& part) {
  JsonValueWriter w;
  write_part(w, part);
  return w.take();
}

bool content_part_eq(const ContentPart& a, const ContentPart& b) {
  // Needed before the `std::get` below, which throws when `b` holds another kind than `a`.
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      [&](const auto& ka) {
        const auto& kb = std::get<std::remove_cvref_t<decltype(ka)>>(b.value);
        // The outer call unpacks the fields of `a`, the inner one those of `b`, and the fold
        // compares them by position. It stops at the first difference: for the texts "hi" and "ho"
        // the provider options are not looked at.
        return std::apply(
            [&](const auto&... fa) {
              return std::apply([&](const auto&... fb) { return (field_eq(fa, fb) && ...); }, fields(kb));
            },
            fields(ka));
      },
      a.value);
}

// Order matters: the same parts in another sequence are not equal. Two empty lists are.
bool content_parts_eq(const std::vector<ContentPart>& a, const std::vector<ContentPart>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!content_part_eq(a[i], b[i])) return false;
  return true;
}

}  // namespace drelvo::core
