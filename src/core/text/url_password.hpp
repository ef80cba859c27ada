// Where a URL's text holds the password of its user information, read
// without parsing the URL: the one rule of every mask of a URL's password,
// for text that parses as a URL and for text that does not.
#pragma once

#include <optional>
#include <string_view>

#include "core/text/text_span.hpp"

namespace drelvo::core {

// The password in `url`: from the first ':' after "scheme://" (after the
// start of a text that names no scheme), when no '/', '?' or '#' comes
// before it, to the last '@' of the text. A password holding an unencoded
// '@', '/', '?' or '#' is so found whole, at the price of taking more than
// the password of a URL with a port and a later '@' ("http://h:8080/a@b"
// gives "8080/a"); an '@' in a path with no port before it
// ("http://h/v1/a:b@c") is none.
std::optional<TextSpan> url_password_span(std::string_view url);

}  // namespace drelvo::core
