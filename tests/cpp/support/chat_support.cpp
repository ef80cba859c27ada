#include "chat_support.hpp"

#include <variant>

#include "core/json/json_writer.hpp"
#include "transport/runtime.hpp"

namespace drelvo::test {

using core::StreamPart;

namespace {

std::string quoted(const std::string& s) { return core::to_json_text(core::Json(s)); }

std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

std::string count(const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "-"; }

// Text parts show their provider metadata only when they carry some.
std::string metadata(const std::optional<core::Json>& m) {
  std::string out;
  if (m) out.append(" ").append(core::to_json_text(*m));
  return out;
}

boost::asio::awaitable<std::vector<std::string>> read_items(core::PartStream& stream, std::size_t limit) {
  std::vector<std::string> out;
  while (out.size() < limit) {
    auto item = co_await stream.next();
    if (!item) break;
    out.push_back(summarize(*item));
  }
  co_return out;
}

}  // namespace

core::CallOptions user_says(const char* text) {
  core::CallOptions o;
  core::LanguageModelPromptMessage m;
  m.role = core::Role::User;
  m.content.push_back(core::ContentPart::Text{text, std::nullopt});
  o.prompt.push_back(std::move(m));
  return o;
}

std::string sse_body(const std::vector<std::string>& data) {
  std::string body;
  for (const auto& d : data) body += "data: " + d + "\n\n";
  return body;
}

std::string summarize(const core::StreamItem& item) {
  if (const auto* error = std::get_if<core::CoreError>(&item)) return "error: " + error->display();
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, StreamPart::StreamStart>) {
          return "StreamStart warnings=" + std::to_string(p.warnings.size());
        } else if constexpr (std::is_same_v<T, StreamPart::ResponseMetadata>) {
          return "ResponseMetadata " + opt(p.id) + " " + opt(p.timestamp) + " " + opt(p.model_id);
        } else if constexpr (std::is_same_v<T, StreamPart::TextStart>) {
          return "TextStart " + p.id + metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::TextDelta>) {
          return "TextDelta " + p.id + " " + quoted(p.delta) + metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::TextEnd>) {
          return "TextEnd " + p.id;
        } else if constexpr (std::is_same_v<T, StreamPart::ReasoningStart>) {
          return "ReasoningStart " + p.id + metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::ReasoningDelta>) {
          return "ReasoningDelta " + p.id + " " + quoted(p.delta) + metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::ReasoningEnd>) {
          return "ReasoningEnd " + p.id;
        } else if constexpr (std::is_same_v<T, StreamPart::ToolInputStart>) {
          return "ToolInputStart " + p.id + " " + p.tool_name;
        } else if constexpr (std::is_same_v<T, StreamPart::ToolInputDelta>) {
          return "ToolInputDelta " + p.id + " " + quoted(p.delta);
        } else if constexpr (std::is_same_v<T, StreamPart::ToolInputEnd>) {
          return "ToolInputEnd " + p.id;
        } else if constexpr (std::is_same_v<T, StreamPart::ToolCall>) {
          return "ToolCall " + p.tool_call_id + " " + p.tool_name + " " + core::to_json_text(p.input) +
                 (p.thought_signature ? " sig=" + *p.thought_signature : "") + metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::ToolResult>) {
          return "ToolResult " + p.tool_call_id + " " + p.tool_name + " " + core::to_json_text(p.result) +
                 metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::File>) {
          const auto* inline_data = std::get_if<core::GeneratedFileData::Data>(&p.data.value);
          const auto* base64 = inline_data ? std::get_if<core::FileData::Base64>(&inline_data->data.value) : nullptr;
          return "File " + p.media_type + " " + (base64 ? std::to_string(base64->text.size()) + " base64" : "other") +
                 metadata(p.provider_metadata);
        } else if constexpr (std::is_same_v<T, StreamPart::Source>) {
          return "Source " + p.id + " " + opt(p.url) + " " + opt(p.title);
        } else if constexpr (std::is_same_v<T, StreamPart::Raw>) {
          return "Raw " + core::to_json_text(p.raw_value);
        } else if constexpr (std::is_same_v<T, StreamPart::Error>) {
          return "Error " + p.error.display();
        } else if constexpr (std::is_same_v<T, StreamPart::Finish>) {
          const auto& u = p.usage;
          return "Finish " + std::string(core::finish_reason_name(p.finish_reason.unified)) + "/" +
                 opt(p.finish_reason.raw) + " in=" + count(u.input_tokens.total) + " out=" +
                 count(u.output_tokens.total) + " " + (p.provider_metadata ? core::to_json_text(*p.provider_metadata) : "-");
        } else {
          return "other part";
        }
      },
      std::get<StreamPart>(item).value);
}

std::vector<std::string> content_lines(const core::GenerateResult& result) {
  std::vector<std::string> lines;
  for (const auto& item : result.content)
    lines.push_back(std::visit(
        [](const auto& c) -> std::string {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, core::OutputContent::Text>) return "Text " + c.text;
          else if constexpr (std::is_same_v<C, core::OutputContent::Reasoning>) return "Reasoning " + c.text;
          else if constexpr (std::is_same_v<C, core::OutputContent::ToolCall>)
            return "ToolCall " + c.tool_call_id + " " + c.tool_name + " " + core::to_json_text(c.input);
          else if constexpr (std::is_same_v<C, core::OutputContent::Source>) return "Source " + c.id + " " + opt(c.url);
          else return "other";
        },
        item.value));
  return lines;
}

bool matches(std::string_view pattern, std::string_view text) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const auto rest = pattern.substr(star + 1);
  for (std::size_t at = star; at <= text.size(); ++at)
    if (matches(rest, text.substr(at))) return true;
  return false;
}

std::vector<std::string> drain(core::StreamResult& result) { return drain_some(result, SIZE_MAX); }

std::vector<std::string> drain_some(core::StreamResult& result, std::size_t n) {
  auto items = transport::block_on(read_items(*result.stream, n));
  result.stream.reset();
  return items;
}

}  // namespace drelvo::test
