// The AWS region as it goes into a host name.
#pragma once

#include <string_view>

namespace drelvo::providers::aws {

// The region becomes one label of the host name, so nothing else may pass:
// a dot, slash or "?" would send the request and its signature elsewhere.
// Throws CoreError InvalidArgument unless it is 1 to 63 of a-z, 0-9, "-".
void check_aws_region(std::string_view region);

}  // namespace drelvo::providers::aws
