#include "core/text/url_password.hpp"

namespace drelvo::core {

std::optional<TextSpan> url_password_span(std::string_view url) {
  const auto scheme_end = url.find("://");
  const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto colon = url.find(':', authority);
  if (colon == std::string_view::npos || url.find_first_of("/?#", authority) < colon) return std::nullopt;
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < colon) return std::nullopt;
  return TextSpan{colon + 1, at};
}

}  // namespace drelvo::core
