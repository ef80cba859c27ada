#include "providers/common/base_url.hpp"

#include "transport/url_check.hpp"

namespace drelvo::providers::common {

void check_base_url(std::string_view base_url) { transport::check_url(base_url, "base_url", transport::UrlUse::Http); }

}  // namespace drelvo::providers::common
