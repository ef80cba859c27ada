// How a request shows who sends it: the service's key in a header of the
// service's choosing ("x-api-key", "api-key", "x-goog-api-key"), a bearer
// token, or AWS Signature Version 4 over the finished request.
#pragma once

#include <string>
#include <variant>

#include "core/json/string_map.hpp"
#include "providers/common/aws_credentials.hpp"

namespace drelvo::providers::common {

struct HeaderKey {
  std::string header;
  std::string key;  // sent as given, also when empty
};

struct BearerToken {
  std::string token;  // sent as "Authorization: Bearer {token}"
};

// Signs the finished request rather than adding a header; the signing comes
// with the AWS services.
struct SigV4 {
  AwsCredentials credentials;
};

using Auth = std::variant<HeaderKey, BearerToken, SigV4>;

// The header map a request starts from: the auth header alone, nothing for
// SigV4. Throws CoreError (invalid argument) for SigV4 until it can sign.
core::StringMap<std::string> auth_headers(const Auth& auth);

}  // namespace drelvo::providers::common
