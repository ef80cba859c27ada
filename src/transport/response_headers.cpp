#include "transport/response_headers.hpp"

#include <cstdint>
#include <cstring>

#include "core/redaction/sensitive_names.hpp"
#include "core/text/ascii.hpp"

namespace drelvo::transport {
namespace {

// Room for the headers of most responses, so that they take one allocation.
constexpr std::size_t kTextRoom = 1024;

}  // namespace

bool header_name_is(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() && core::ascii_istarts_with(name, lower);
}

ResponseHeaders::ResponseHeaders(std::initializer_list<value_type> headers) {
  for (const auto& [name, value] : headers) add(name, value);
}

void ResponseHeaders::add(std::string_view name, std::string_view value) {
  // A moved-from buffer keeps a little room of its own, so the size tells.
  if (text_.capacity() < kTextRoom) {
    text_.reserve(kTextRoom);
    entries_.reserve(16);
  }
  const std::size_t at = text_.size();
  text_.append(name);
  text_.append(value);
  entries_.push_back(Entry{at, name.size(), at + name.size(), value.size()});
}

void ResponseHeaders::continue_last(std::string_view more) {
  if (entries_.empty()) return;
  // The last value ends the buffer.
  text_ += ' ';
  text_.append(more);
  entries_.back().value_size += 1 + more.size();
}

void ResponseHeaders::clear() {
  text_.clear();
  entries_.clear();
}

std::optional<std::string_view> ResponseHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : *this)
    if (header_name_is(n, name)) return v;
  return std::nullopt;
}

core::HeaderMap ResponseHeaders::into_map() && {
  core::HeaderMap map(std::move(text_), entries_.size());
  for (const Entry& e : entries_) map.adopt(e.name_at, e.name_size, e.value_at, e.value_size, header_value_text);
  clear();
  return map;
}

std::string_view header_value_text(std::string_view raw) {
  // Eight bytes at a time while none is below a space or above '~'; the
  // word that has one (a tab, mostly) is looked at byte by byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, raw.data() + i, 8);
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t above_tilde = ((w + kOnes * 0x01) | w) & kHigh;
    if ((below_space | above_tilde) != 0) break;
  }
  for (; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if ((c < 0x20 && c != '\t') || c > 0x7E) return {};
  }
  return raw;
}

std::pair<std::string, std::string> redact_header_pair(std::string_view name, std::string_view value) {
  return {std::string(name), core::is_sensitive_header(name) ? std::string(core::kRedacted) : std::string(value)};
}

std::optional<std::string> request_id_of(const HeaderMap& headers) {
  for (std::string_view name : kRequestIdHeaders)
    if (const std::string_view* id = headers.find(name)) return std::string(*id);
  return std::nullopt;
}

HeaderMap response_header_map(ResponseHeaders&& headers) { return std::move(headers).into_map(); }

HeaderMap response_header_map(const ResponseHeaders& headers) { return ResponseHeaders(headers).into_map(); }

core::HeaderList response_header_pairs(const ResponseHeaders& headers) {
  core::HeaderList out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    const std::string lower = core::ascii_lower(headers[i].first);
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (taken[j] || !header_name_is(headers[j].first, lower)) continue;
      taken[j] = true;
      out.push_back(redact_header_pair(lower, header_value_text(headers[j].second)));
    }
  }
  return out;
}

core::HeaderList collect_redacted_headers(const HeaderMap& map) {
  core::HeaderList out;
  out.reserve(map.size());
  for (const auto& [name, value] : map) out.push_back(redact_header_pair(name, value));
  return out;
}

core::HeaderList redact_header_list(const core::HeaderList& headers) {
  core::HeaderList out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.push_back(redact_header_pair(name, value));
  return out;
}

}  // namespace drelvo::transport
