#include "providers/common/base_url.hpp"

#include <string>

#include "core/model/core_error.hpp"
#include "providers/common/text.hpp"
#include "transport/url.hpp"

namespace drelvo::providers::common {

void check_base_url(std::string_view base_url) {
  const auto parts = transport::parse_url(base_url);
  if (parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty()) return;
  throw core::CoreError::invalid_argument("base_url " + quoted_literal(transport::url_for_log(base_url)) +
                                          " is not a valid http(s) URL");
}

}  // namespace drelvo::providers::common
