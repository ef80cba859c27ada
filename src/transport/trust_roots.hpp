// The Mozilla root certificates, embedded at build time (PEM text).
#pragma once

#include <string_view>

namespace drelvo::transport {

std::string_view mozilla_roots_pem();

}  // namespace drelvo::transport
