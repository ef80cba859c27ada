// The check a model applies to its base URL when it is made, so that a URL
// no request could be sent to fails there, naming it, instead of at every
// call.
#pragma once

#include <string_view>

namespace drelvo::providers::common {

// Throws CoreError InvalidArgument unless `base_url` is an absolute http or
// https URL with a host. The message shows the URL without its query and
// with any password masked.
void check_base_url(std::string_view base_url);

}  // namespace drelvo::providers::common
