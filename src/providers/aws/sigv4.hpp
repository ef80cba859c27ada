// AWS Signature Version 4 ("AWS4-HMAC-SHA256") for request headers, shared
// by every model that calls an AWS endpoint. The clock is a parameter so
// that a signature can be reproduced. Not for S3: the canonical path is the
// path as sent, encoded once more, as every other AWS service expects.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/digest.hpp"
#include "providers/common/aws_credentials.hpp"

namespace drelvo::providers::aws {

using SigV4Credentials = common::AwsCredentials;
// The same type as HeaderList, without that header's weight.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers to send, in order: "host", "x-amz-content-sha256",
// "x-amz-date", "x-amz-security-token" (with a session token), the extra
// headers (names lower-cased, values trimmed; any of the four names above
// and "authorization" dropped), all sorted by name, then "Authorization". `url` must be an
// absolute URL whose path is already percent-encoded as it will be sent.
HeaderList sigv4_sign_request(const SigV4Credentials& credentials, std::string_view service,
                                    std::string_view method, std::string_view url, std::string_view body,
                                    const HeaderList& extra_headers, std::chrono::system_clock::time_point now);

// The steps, each usable alone.

// "20150830T123600Z" and "20150830".
std::string sigv4_timestamp(std::chrono::system_clock::time_point now);

// Each segment of `path` percent-encoded (again); "/" for an empty path.
std::string sigv4_canonical_uri(std::string_view path);
// Parameters decoded, re-encoded and sorted by name, then value.
std::string sigv4_canonical_query(std::string_view query);

struct SigV4CanonicalHeaders {
  std::string lines;   // "name:value\n" per distinct name
  std::string signed_names;  // "a;b;c"
};
// Names lower-cased and sorted; values trimmed with inner runs of blanks
// collapsed; values of a repeated name joined with "," in the given order.
SigV4CanonicalHeaders sigv4_canonical_headers(const HeaderList& headers);

struct SigV4Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // 64 hex digits
  std::string authorization;  // the "Authorization" value
};
// Signs exactly `headers` (which must hold "host" and "x-amz-date").
SigV4Signature sigv4_sign(const SigV4Credentials& credentials, std::string_view service, std::string_view method,
                          std::string_view path, std::string_view query, const HeaderList& headers,
                          std::string_view payload_hash, std::chrono::system_clock::time_point now);

core::Sha256Digest sigv4_signing_key(std::string_view secret_access_key, std::string_view date,
                                     std::string_view region, std::string_view service);

}  // namespace drelvo::providers::aws
