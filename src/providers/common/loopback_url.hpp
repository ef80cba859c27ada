// Whether a base URL reaches a service on this machine over plain http: such
// a service (a local model server) may be used without a key. Not a check of
// where the name resolves: only the loopback names and addresses count.
#pragma once

#include <string_view>

namespace drelvo::providers::common {

// True for an "http" URL whose host is "localhost", an IPv4 address in
// 127.0.0.0/8 written as four decimal numbers, or "[::1]".
bool is_loopback_http_url(std::string_view url);

}  // namespace drelvo::providers::common
