#include "providers/aws/region.hpp"

#include "core/model/core_error.hpp"

namespace drelvo::providers::aws {

void check_aws_region(std::string_view region) {
  bool ok = !region.empty() && region.size() <= 63;
  for (const char c : region) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) throw core::CoreError::invalid_argument("invalid AWS region: expected 1 to 63 characters of a-z, 0-9 and '-'");
}

}  // namespace drelvo::providers::aws
