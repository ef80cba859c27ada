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

// Signs the finished request rather than adding a header: the service call
// signs it when it is sent (see `sign_service_call`).
struct SigV4 {
  AwsCredentials credentials;
  std::string service;  // the signing name, such as "bedrock"
};

// A service on this machine, or one that says it needs no key: no header.
struct NoKey {};

using Auth = std::variant<HeaderKey, BearerToken, SigV4, NoKey>;

// The header map a request starts from: the auth header alone, nothing for
// SigV4 or NoKey.
core::StringMap<std::string> auth_headers(const Auth& auth);

}  // namespace drelvo::providers::common
