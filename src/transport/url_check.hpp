// The one check of a URL that a user gives (a base URL, a proxy, a websocket
// or catalogue address), made before anything is sent to it: text that curl
// would cut short or read differently from the user (a NUL, a control
// character, a space), an empty text, a scheme its use does not take, a URL
// with no host, a user name or password that decodes to a control character,
// a fragment (but in a proxy). It is not a check that the host exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::transport {

enum class UrlUse : std::uint8_t {
  Http,       // http, https
  Websocket,  // ws, wss
  Proxy,      // http, https, socks4, socks4a, socks5, socks5h; "host:port" is taken as http://
};

// Why `url` cannot be used for `use`, as a phrase that shows the URL quoted,
// without its query and with any password masked; nothing when it can.
std::optional<std::string> url_fault(std::string_view url, UrlUse use);

// Throws CoreError InvalidArgument "invalid {argument}: {fault}".
void check_url(std::string_view url, std::string_view argument, UrlUse use);

// `url` as a message shows it: quoted, without its query and fragment, any
// password masked, taken as text (a NUL in it does not end it); a long one
// cut short, with its length.
std::string shown_url(std::string_view url);

// `text` begins with "scheme://".
bool has_url_scheme(std::string_view text);

// The first control character or space in `url`, described for a message
// ("holds a space (U+0020)", with " in its query" or " in its fragment"
// when it lies where a shown URL is cut); nothing when there is none.
std::optional<std::string> url_character_fault(std::string_view url);

}  // namespace drelvo::transport
