/*
 * Turns one prompt part into the JSON content block that is sent for it.
 * convert_anthropic_content_part picks a builder by the part's type, and the builder reports
 * through the shared context: beta names it needs, warnings, and cache breakpoints claimed from
 * the validator. An empty result means the part is left out with a warning, while a file that
 * cannot be expressed throws. Because the validator counts across parts, parts should be converted
 * in the order in which they are to claim breakpoints.
 */
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"
#include "providers/anthropic/block_utils.hpp"
#include "providers/anthropic/convert_messages.hpp"
#include "providers/common/prompt_parts.hpp"

namespace drelvo::providers::anthropic {

using core::ContentPart;
using core::Json;

namespace {

constexpr std::string_view kPdfBeta = "pdfs-2024-09-25";
constexpr std::string_view kFilesBeta = "files-api-2025-04-14";

// One file format recognised by its leading bytes. top_level limits the test to files declared
// under that type, so a PDF declared as an image is not detected.
struct Signature {
  std::string_view top_level;
  std::size_t offset;
  std::string_view bytes;
  std::string_view media_type;
  std::size_t min_length;  // beyond offset + bytes, for formats tested twice
};

// The bytes of a literal, NULs included.
template <std::size_t N>
constexpr std::string_view magic(const char (&bytes)[N]) {
  return {bytes, N - 1};
}

// Scanned from the top, and the first match wins. The TIFF entries contain a NUL byte, which a
// plain C string conversion would cut off.
constexpr Signature kSignatures[] = {
    {"image", 0, magic("GIF"), "image/gif", 0},
    {"image", 0, magic("\x89PNG"), "image/png", 0},
    {"image", 0, magic("\xFF\xD8"), "image/jpeg", 0},
    {"image", 0, magic("BM"), "image/bmp", 0},
    {"image", 0, magic("II\x2A\x00"), "image/tiff", 0},
    {"image", 0, magic("MM\x00\x2A"), "image/tiff", 0},
    {"image", 0, magic("RIFF"), "image/webp", 12},
    {"application", 0, magic("%PDF"), "application/pdf", 0},
};

bool matches(const Signature& s, std::string_view data) {
  // The length test must come first, since the comparisons below take substrings at fixed offsets.
  if (data.size() < s.offset + s.bytes.size() || data.size() < s.min_length) return false;
  if (data.substr(s.offset, s.bytes.size()) != s.bytes) return false;
  // RIFF is a container that WAV files use as well, so the format name at bytes 8 to 11 decides.
  // The minimum length of 12 guarantees that these bytes exist.
  return s.media_type != "image/webp" || data.substr(8, 4) == "WEBP";
}

// Without a slash the whole string is returned, so "image" and "image/png" both give "image".
std::string_view top_level_type(std::string_view media_type) { return media_type.substr(0, media_type.find('/')); }

// The pointer leads into provider_options and is valid only as long as that is. The value may be
// of any JSON type, so callers check for an object.
const Json* anthropic_options(const std::optional<Json>& provider_options) {
  if (!provider_options || !provider_options->is_object()) return nullptr;
  const auto it = provider_options->find("anthropic");
  return it == provider_options->end() ? nullptr : &*it;
}

std::optional<std::string> string_option(const std::optional<Json>& provider_options, std::string_view key) {
  const Json* anthropic = anthropic_options(provider_options);
  if (!anthropic || !anthropic->is_object()) return std::nullopt;
  const auto it = anthropic->find(key);
  if (it == anthropic->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The part-level request, then on the last part the message-level one.
std::optional<Json> usual_cache_control(const std::optional<Json>& part_options, const PartConversion& ctx) {
  // A part-level value that the validator refuses also falls through, and on the last part the
  // message-level value is then validated in its own right.
  if (auto v = ctx.validator.validate(part_options, ctx.part_context, true)) return v;
  if (ctx.is_last_part) return ctx.validator.validate(ctx.message_provider_options, ctx.message_context, true);
  return std::nullopt;
}

// A view of the same memory, not a copy; the bytes must outlive it.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Json base64_source(std::string_view media_type, std::string data) {
  return Json{{"type", "base64"}, {"media_type", media_type}, {"data", std::move(data)}};
}

// `file` and `file_base64` parts: the bytes, and the base64 text to send.
Json inline_file_block(std::span<const std::uint8_t> bytes, const std::optional<std::string>& own_base64,
                       std::string_view given_media_type, const std::optional<std::string>& filename,
                       BetaSet& betas) {
  const std::string media_type = resolve_file_media_type(given_media_type, bytes);
  // Base64 supplied by the caller is sent as it came instead of being encoded again. Encoding is
  // put off until a branch needs it, because plain text is sent undecorated.
  auto encoded = [&] { return own_base64 ? *own_base64 : core::base64_encode(bytes); };
  Json block;
  if (media_type == "text/plain") {
    // Text travels as a JSON string, which must be valid UTF-8, hence the lossy conversion of the
    // bytes.
    block = Json{{"type", "document"},
                 {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", core::utf8_lossy(as_chars(bytes))}}}};
  } else if (media_type == "application/pdf") {
    betas.emplace(kPdfBeta);
    block = Json{{"type", "document"}, {"source", base64_source("application/pdf", encoded())}};
  } else if (top_level_type(media_type) == "image") {
    // Returns early because the title set below is for documents only.
    return Json{{"type", "image"}, {"source", base64_source(media_type, encoded())}};
  } else {
    throw core::CoreError::unsupported("media type: " + media_type);
  }
  if (filename) block["title"] = *filename;
  return block;
}

Json file_url_block(const ContentPart::FileUrl& part, BetaSet& betas) {
  const Json source{{"type", "url"}, {"url", part.url}};
  if (top_level_type(part.media_type) == "image") return Json{{"type", "image"}, {"source", source}};
  if (part.media_type == "application/pdf") {
    betas.emplace(kPdfBeta);
    return Json{{"type", "document"}, {"source", source}};
  }
  if (part.media_type == "text/plain") return Json{{"type", "document"}, {"source", source}};
  throw core::CoreError::unsupported("media type: " + part.media_type);
}

std::optional<Json> file_reference_block(const ContentPart::FileReference& part, const PartConversion& ctx) {
  // The reference is an object keyed by provider. The contains test has to come first, since
  // indexing a const Json with a missing key is undefined.
  const Json* id = part.reference.is_object() && part.reference.contains("anthropic") ? &part.reference["anthropic"]
                                                                                      : nullptr;
  if (!id || !id->is_string()) {
    throw core::CoreError::invalid_argument(common::missing_reference_message(part.reference, "anthropic"));
  }
  ctx.betas.emplace(kFilesBeta);
  const Json* anthropic = anthropic_options(part.provider_options);
  if (anthropic && anthropic->is_object()) {
    const auto upload = anthropic->find("containerUpload");
    // Only a JSON true selects the upload block; the string "true" or the number 1 does not. This
    // path never asks the validator, so it uses no breakpoint.
    if (upload != anthropic->end() && *upload == true) return Json{{"type", "container_upload"}, {"file_id", *id}};
  }
  const Json source{{"type", "file"}, {"file_id", *id}};
  // Anything not declared as an image goes out as a document.
  const char* type = top_level_type(part.media_type) == "image" ? "image" : "document";
  return with_cache_control(Json{{"type", type}, {"source", source}}, usual_cache_control(part.provider_options, ctx));
}

// Signed reasoning is sent as thinking, redacted data as its own block, and reasoning with neither
// is dropped with a warning. If both are present, the signature wins.
std::optional<Json> reasoning_block(const ContentPart::Reasoning& part, const PartConversion& ctx) {
  if (!ctx.thinking_enabled) {
    ctx.warnings.push_back(core::Warning::Other{"sending reasoning content is disabled for this model"});
    return std::nullopt;
  }
  const std::optional<std::string> redacted = string_option(part.provider_options, "redactedData");
  std::optional<std::string> signature = part.signature;
  // The part's own signature comes before the one in its provider options.
  if (!signature) signature = string_option(part.provider_options, "signature");
  if (signature) {
    // Called for its warning alone: with cacheable false it returns nothing and takes no
    // breakpoint.
    ctx.validator.validate(part.provider_options, "thinking block", false);
    return Json{{"type", "thinking"}, {"thinking", part.text}, {"signature", *signature}};
  }
  if (redacted) {
    ctx.validator.validate(part.provider_options, "redacted thinking block", false);
    return Json{{"type", "redacted_thinking"}, {"data", *redacted}};
  }
  ctx.warnings.push_back(core::Warning::Other{"unsupported reasoning metadata"});
  return std::nullopt;
}

// A tool call goes back as the block the service gave it: "mcp_tool_use"
// for a call to an MCP server, "server_tool_use" (under its wire name) for
// one the service ran, "tool_use" otherwise.
Json tool_call_block(const ContentPart::ToolCall& part, const PartConversion& ctx) {
  // The input is sent as an object, so anything else is wrapped: the string "abc" becomes
  // {"rawInvalidInput":"abc"}.
  Json input = part.input.is_object() ? part.input : Json{{"rawInvalidInput", part.input}};
  const ToolCallHistory* h = ctx.history;
  // Without a history, or with an id and name it does not know, the call falls through to a plain
  // "tool_use".
  if (h && h->mcp_tool_use_ids.contains(part.tool_call_id)) {
    return Json{{"type", "mcp_tool_use"},
                {"id", part.tool_call_id},
                {"name", part.tool_name},
                {"input", std::move(input)},
                {"server_name", string_option(part.provider_options, "serverName").value_or("")}};
  }
  if (h && h->names) {
    const std::string wire = lookup_wire_tool_name(*h->names, part.tool_name);
    const bool mapped = h->names->caller_to_wire.contains(part.tool_name);
    // A server tool's name is not enough by itself, since a caller's own tool may bear the same
    // one. Either the name must be mapped or the call id must be known as run by the service.
    if (is_server_tool_wire_name(wire) && (mapped || h->provider_executed_ids.contains(part.tool_call_id))) {
      return Json{{"type", "server_tool_use"}, {"id", part.tool_call_id}, {"name", wire}, {"input", std::move(input)}};
    }
  }
  return Json{{"type", "tool_use"}, {"id", part.tool_call_id}, {"name", part.tool_name}, {"input", std::move(input)}};
}

// The service takes a tool result's content as a string or as content
// blocks (objects that name their type).
bool is_block_list(const Json& v) {
  // An empty array passes as a list of no blocks. One item without a string "type" makes the whole
  // array fail, and the caller then sends it as JSON text.
  if (!v.is_array()) return false;
  for (const Json& item : v)
    if (!item.is_object() || !json_member_or_null(item, "type").is_string()) return false;
  return true;
}

// Unwraps a typed result, settles its error flag, and then looks for a cache-control value in
// three places.
Json tool_result_block(const ContentPart::ToolResult& part, const PartConversion& ctx) {
  const Json& r = part.result;
  Json content = r;
  bool is_error = part.is_error.value_or(false);
  const auto type = r.is_object() ? r.find("type") : r.end();
  const auto value = r.is_object() ? r.find("value") : r.end();
  // {"type":"error","value":"x"} gives the content "x" and sets the error flag, even if the part
  // said false. An unknown type leaves the whole object as the content.
  if (r.is_object() && type != r.end() && type->is_string() && value != r.end()) {
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "json") {
      content = core::to_json_text(*value);
    } else if (t == "text" || t == "content") {
      content = *value;
    } else if (t == "error") {
      content = *value;
      is_error = true;
    }
  }
  // Catches what the unwrapping left in another shape: {"type":"text","value":7} yields the number
  // 7, which is sent as the string "7".
  if (!content.is_string() && !is_block_list(content)) content = core::to_json_text(content);
  Json block{{"type", "tool_result"}, {"tool_use_id", part.tool_call_id}, {"content", std::move(content)}};
  if (is_error) block["is_error"] = true;

  // The part's own options come first, then those found in the output. The message-level value is
  // tried only when the output carries no provider options at all.
  std::optional<Json> cache = ctx.validator.validate(part.provider_options, ctx.part_context, true);
  if (!cache) {
    if (const auto output_options = tool_output_provider_options(r)) {
      cache = ctx.validator.validate(output_options, "tool result output", true);
    } else if (ctx.is_last_part) {
      cache = ctx.validator.validate(ctx.message_provider_options, ctx.message_context, true);
    }
  }
  return with_cache_control(std::move(block), cache);
}

}  // namespace

std::string resolve_file_media_type(std::string_view media_type, std::span<const std::uint8_t> data) {
  const auto slash = media_type.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view subtype = media_type.substr(slash + 1);
    if (!subtype.empty() && subtype != "*") return std::string(media_type);
  }
  const std::string_view top = top_level_type(media_type);
  const std::string_view bytes = as_chars(data);
  for (const Signature& s : kSignatures)
    if (s.top_level == top && matches(s, bytes)) return std::string(s.media_type);
  throw core::CoreError::unsupported("file of media type \"" + std::string(media_type) +
                                     "\" must specify subtype since it could not be auto-detected");
}

std::optional<Json> convert_anthropic_content_part(const ContentPart& part, const PartConversion& ctx) {
  return std::visit(
      [&](const auto& p) -> std::optional<Json> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ContentPart::Text>) {
          return with_cache_control(Json{{"type", "text"}, {"text", p.text}},
                                    usual_cache_control(p.provider_options, ctx));
        } else if constexpr (std::is_same_v<P, ContentPart::Image>) {
          // The declared media type is sent as it is; unlike files, images get no detection.
          Json block{{"type", "image"}, {"source", base64_source(p.media_type, core::base64_encode(p.image))}};
          return with_cache_control(std::move(block), usual_cache_control(p.provider_options, ctx));
        } else if constexpr (std::is_same_v<P, ContentPart::File>) {
          Json block = inline_file_block(p.data, std::nullopt, p.media_type, p.filename, ctx.betas);
          return with_cache_control(std::move(block), usual_cache_control(p.provider_options, ctx));
        } else if constexpr (std::is_same_v<P, ContentPart::FileBase64>) {
          // Text that does not decode counts as no bytes.
          const auto bytes = core::base64_decode(p.data).value_or(core::Bytes{});
          // The original base64 goes along, so that PDFs and images are sent with the caller's own
          // text.
          Json block = inline_file_block(bytes, p.data, p.media_type, p.filename, ctx.betas);
          return with_cache_control(std::move(block), usual_cache_control(p.provider_options, ctx));
        } else if constexpr (std::is_same_v<P, ContentPart::FileUrl>) {
          Json block = file_url_block(p, ctx.betas);
          return with_cache_control(std::move(block), usual_cache_control(p.provider_options, ctx));
        } else if constexpr (std::is_same_v<P, ContentPart::FileReference>) {
          return file_reference_block(p, ctx);
        } else if constexpr (std::is_same_v<P, ContentPart::Reasoning>) {
          return reasoning_block(p, ctx);
        } else if constexpr (std::is_same_v<P, ContentPart::ToolCall>) {
          return with_cache_control(tool_call_block(p, ctx), usual_cache_control(p.provider_options, ctx));
        } else {
          // Takes the alternative not named above, the tool result. A new part type would land
          // here too and not compile unless it converts to one, so give it a branch of its own.
          return tool_result_block(p, ctx);
        }
      },
      part.value);
}

}  // namespace drelvo::providers::anthropic
