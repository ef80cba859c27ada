// The check a model applies to its base URL when it is made, so that a URL
// no request could be sent to fails there, naming it, instead of at every
// call.
#pragma once

#include <string_view>

namespace drelvo::providers::common {

// Throws CoreError InvalidArgument "invalid base_url: ..." unless `base_url`
// passes the URL check of HTTP base URLs (transport/url_check.hpp).
void check_base_url(std::string_view base_url);

}  // namespace drelvo::providers::common
