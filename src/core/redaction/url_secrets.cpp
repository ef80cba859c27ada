/*
 * Searches a URL once for the byte ranges that hold secrets and uses them in two ways: to
 * overwrite them in a copy and to offer their text as credentials to look for elsewhere. Both uses
 * share one search, so what is masked and what is offered cannot drift apart. The ranges are
 * offsets into the URL as written.
 */
#include "core/redaction/url_secrets.hpp"

#include <algorithm>

#include "core/redaction/credential_matcher.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "core/text/percent_decode.hpp"
#include "core/text/url_password.hpp"

namespace drelvo::core {

namespace {

// Where a URL holds secrets: its password (as every mask finds it) and the
// values of its sensitive query parameters, which a password that holds a
// '?' may overlap.
std::vector<CredentialMatcher::Span> url_secret_spans(std::string_view url) {
  std::vector<CredentialMatcher::Span> spans;
  if (const auto password = url_password_span(url)) spans.push_back(*password);
  const std::size_t scheme = url.find("://");
  const std::size_t query = url.find('?', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (query == std::string_view::npos) return spans;
  const std::size_t params_end = std::min(url.find('#', query), url.size());
  std::size_t pos = query + 1;
  while (pos <= params_end) {
    const std::size_t amp = std::min(url.find('&', pos), params_end);
    const std::string_view item = url.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && is_sensitive_query_name(item.substr(0, eq)))
      spans.push_back({pos + eq + 1, amp});
    pos = amp + 1;
  }
  return spans;
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out(url);
  auto spans = url_secret_spans(url);
  replace_spans(out, spans, kRedacted);
  return out;
}

void add_url_credentials(std::vector<std::string>& credentials, std::string_view url) {
  for (const auto& [begin, end] : url_secret_spans(url)) {
    const std::string_view value = url.substr(begin, end - begin);
    add_credential(credentials, value);
    // Each form is measured by itself: "abc%2Bde" has 8 bytes and is kept, its decoded "abc+de"
    // has 6 and is not.
    if (value.find('%') != std::string_view::npos) add_credential(credentials, percent_decode(value));
  }
}

}  // namespace drelvo::core
