#include "transport/response_headers.hpp"

#include "core/recording/redaction.hpp"

namespace drelvo::transport {

std::string_view header_value_text(std::string_view raw) {
  for (unsigned char c : raw)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return {};
  return raw;
}

std::pair<std::string, std::string> redact_header_pair(std::string_view name, std::string_view value) {
  return {std::string(name), core::is_sensitive_header(name) ? std::string(core::kRedacted) : std::string(value)};
}

std::optional<std::string> request_id_of(const HeaderMap& headers) {
  for (std::string_view name : kRequestIdHeaders)
    if (const std::string* id = headers.find(name)) return *id;
  return std::nullopt;
}

HeaderMap response_header_map(const ResponseHeaders& headers) {
  HeaderMap map;
  for (const auto& [name, value] : headers) map.insert_or_assign(name, std::string(header_value_text(value)));
  return map;
}

core::HeaderList response_header_pairs(const ResponseHeaders& headers) {
  core::HeaderList out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (taken[j] || headers[j].first != headers[i].first) continue;
      taken[j] = true;
      out.push_back(redact_header_pair(headers[j].first, header_value_text(headers[j].second)));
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
