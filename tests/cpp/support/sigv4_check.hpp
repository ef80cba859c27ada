// Checks a request a local server received against our SigV4 signer: the
// headers its Authorization line names, its x-amz-date and its body are
// signed again and the results compared.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

#include "core/common/digest.hpp"
#include "core/text/ascii.hpp"
#include "providers/aws/sigv4.hpp"
#include "http_test_server.hpp"

namespace drelvo::test {

inline void expect_valid_sigv4(const ReceivedRequest& request, const providers::common::AwsCredentials& credentials,
                               std::string_view service) {
  const std::string authorization = request.header("Authorization");
  const auto names_at = authorization.find("SignedHeaders=") + 14;
  const auto names = authorization.substr(names_at, authorization.find(',', names_at) - names_at);
  providers::aws::HeaderList signed_headers;
  for (std::size_t from = 0; from <= names.size();) {
    const auto to = std::min(names.find(';', from), names.size());
    const auto name = names.substr(from, to - from);
    for (const auto& [sent, value] : request.headers)
      if (core::ascii_lower(sent) == name) signed_headers.emplace_back(name, value);
    from = to + 1;
  }
  std::tm tm{};
  std::istringstream(request.header("x-amz-date")) >> std::get_time(&tm, "%Y%m%dT%H%M%SZ");
  const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));

  const auto query_at = request.target.find('?');
  const auto payload_hash = core::hex_lower(core::sha256_digest(request.body));
  EXPECT_EQ(request.header("x-amz-content-sha256"), payload_hash);
  const auto expected = providers::aws::sigv4_sign(credentials, service, request.method,
                                                   request.target.substr(0, query_at),
                                                   query_at == std::string::npos ? "" : request.target.substr(query_at + 1),
                                                   signed_headers, payload_hash, at);
  EXPECT_EQ(authorization, expected.authorization) << expected.canonical_request;
}

}  // namespace drelvo::test
