#include "providers/common/auth.hpp"

#include "core/model/core_error.hpp"

namespace drelvo::providers::common {

core::StringMap<std::string> auth_headers(const Auth& auth) {
  core::StringMap<std::string> headers;
  if (const auto* key = std::get_if<HeaderKey>(&auth)) {
    headers.insert_or_assign(key->header, key->key);
  } else if (const auto* bearer = std::get_if<BearerToken>(&auth)) {
    headers.insert_or_assign("Authorization", "Bearer " + bearer->token);
  } else {
    // Better no request than one sent unsigned.
    throw core::CoreError::invalid_argument("AWS Signature Version 4 signing is not available");
  }
  return headers;
}

}  // namespace drelvo::providers::common
