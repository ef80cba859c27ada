#include "providers/common/auth.hpp"

#include "core/model/header_map.hpp"

namespace drelvo::providers::common {

core::StringMap<std::string> auth_headers(const Auth& auth) {
  core::StringMap<std::string> headers;
  if (const auto* key = std::get_if<HeaderKey>(&auth)) {
    core::put_header(headers, key->header, key->key);
  } else if (const auto* bearer = std::get_if<BearerToken>(&auth)) {
    headers.insert_or_assign("Authorization", "Bearer " + bearer->token);
  }
  return headers;
}

}  // namespace drelvo::providers::common
