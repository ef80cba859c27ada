#include "providers/common/loopback_url.hpp"

#include <charconv>

#include "core/text/ascii.hpp"
#include "transport/url.hpp"

namespace drelvo::providers::common {

namespace {

// Four decimal numbers from 0 to 255, the first 127; other spellings of an
// address are not taken.
bool is_loopback_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? host.find('.') : host.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return false;
    const std::string_view digits = host.substr(0, end);
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value > 255) return false;
    if (part == 0 && value != 127) return false;
    host.remove_prefix(part < 3 ? end + 1 : end);
  }
  return host.empty();
}

}  // namespace

bool is_loopback_http_url(std::string_view url) {
  const auto parts = transport::parse_url(url);
  if (!parts || parts->scheme != "http") return false;
  const std::string host = core::ascii_lower(parts->host);
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

}  // namespace drelvo::providers::common
