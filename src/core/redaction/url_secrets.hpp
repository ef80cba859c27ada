// The secrets a URL may hold: the password of its user information (found
// by the one rule of core::url_password_span) and the values of its query
// parameters whose names are sensitive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drelvo::core {

// The URL with the password of its user information and the value of every
// query parameter whose name is sensitive (Google's "key=", an Azure SAS
// "sig=") replaced by "[REDACTED]".
std::string redact_url(std::string_view url);

// Adds a URL's password and the values of its sensitive query parameters,
// as written and percent-decoded.
void add_url_credentials(std::vector<std::string>& credentials, std::string_view url);

}  // namespace drelvo::core
