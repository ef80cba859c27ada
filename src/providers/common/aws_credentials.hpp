// AWS Signature Version 4 credentials, as the Bedrock and Anthropic-on-AWS
// settings hold them.
#pragma once

#include <optional>
#include <string>

namespace drelvo::providers::common {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::optional<std::string> session_token;

  bool operator==(const AwsCredentials&) const = default;
};

}  // namespace drelvo::providers::common
