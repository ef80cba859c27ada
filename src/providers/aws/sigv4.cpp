#include "providers/aws/sigv4.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/clock.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent_decode.hpp"
#include "providers/common/percent_encode.hpp"
#include "transport/url.hpp"

namespace drelvo::providers::aws {
namespace {

using common::percent_encode_component;

// The lines the signer writes itself; a caller's of the same name would go
// out beside them. "authorization" is written last, unsigned.
constexpr std::array<std::string_view, 5> kSignerHeaders = {"host", "x-amz-content-sha256", "x-amz-date",
                                                            "x-amz-security-token", "authorization"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Appends `value` with its ends trimmed and each inner run of blanks and
// line breaks as one space.
void append_trim_collapse(std::string& out, std::string_view value) {
  const auto blank = [](char c) { return is_blank(c) || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  bool first = true;
  while (true) {
    while (i < value.size() && blank(value[i])) ++i;
    if (i == value.size()) return;
    std::size_t end = i;
    while (end < value.size() && !blank(value[end])) ++end;
    if (!first) out += ' ';
    out.append(value.substr(i, end - i));
    first = false;
    i = end;
  }
}

std::string trim_collapse(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_trim_collapse(out, value);
  return out;
}

// The host, with the port when it is not the scheme's default.
std::string host_value(const transport::UrlParts& url) {
  std::string host = core::ascii_lower(url.host);
  if (url.port.empty() || (url.scheme == "https" && url.port == "443") || (url.scheme == "http" && url.port == "80")) {
    return host;
  }
  return host + ":" + url.port;
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  core::civil_from_days(days, year, month, day);
  // "YYYYMMDDTHHMMSSZ"; years outside 0..9999 keep every digit.
  if (year < 0 || year > 9999) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02d%02d%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    out += buf;
    return;
  }
  const auto at = out.size();
  out.resize(at + 16, '0');
  const auto put = [&out, at](std::size_t offset, std::size_t width, std::int64_t value) {
    for (std::size_t i = width; i-- > 0; value /= 10) out[at + offset + i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, year);
  put(4, 2, month);
  put(6, 2, day);
  out[at + 8] = 'T';
  put(9, 2, rem / 3600);
  put(11, 2, rem / 60 % 60);
  put(13, 2, rem % 60);
  out[at + 15] = 'Z';
}

void append_canonical_uri(std::string& out, std::string_view path) {
  if (path.empty()) {
    out += '/';
    return;
  }
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    common::append_percent_encoded(out, path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
}

struct HeaderEntry {
  std::string_view name;
  std::string_view value;
  std::size_t order;
};

// What building the canonical headers needs, kept between signatures.
struct HeaderScratch {
  std::string lowered;
  std::vector<HeaderEntry> entries;
};

void canonical_headers_into(SigV4CanonicalHeaders& out, HeaderScratch& scratch, const HeaderList& headers) {
  // Lower-cased names go into one buffer sized up front, so the views into
  // it stay valid; the order index keeps repeated names in the given order.
  std::size_t names_size = 0;
  std::size_t values_size = 0;
  for (const auto& header : headers) {
    names_size += header.first.size();
    values_size += header.second.size();
  }
  auto& lowered = scratch.lowered;
  lowered.clear();
  lowered.reserve(names_size);
  auto& sorted = scratch.entries;
  sorted.clear();
  sorted.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto at = lowered.size();
    lowered.append(headers[i].first);
    for (auto it = lowered.begin() + static_cast<std::ptrdiff_t>(at); it != lowered.end(); ++it) {
      *it = core::ascii_lower(*it);
    }
    sorted.push_back({std::string_view(lowered).substr(at), headers[i].second, i});
  }
  std::sort(sorted.begin(), sorted.end(), [](const HeaderEntry& a, const HeaderEntry& b) {
    return a.name != b.name ? a.name < b.name : a.order < b.order;
  });
  out.lines.clear();
  out.lines.reserve(names_size + values_size + 2 * sorted.size());
  out.signed_names.clear();
  out.signed_names.reserve(names_size + sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const bool repeat = i > 0 && sorted[i].name == sorted[i - 1].name;
    if (repeat) {
      out.lines.back() = ',';
    } else {
      if (!out.signed_names.empty()) out.signed_names += ';';
      out.signed_names += sorted[i].name;
      out.lines += sorted[i].name;
      out.lines += ':';
    }
    append_trim_collapse(out.lines, sorted[i].value);
    out.lines += '\n';
  }
}

}  // namespace

std::string sigv4_timestamp(std::chrono::system_clock::time_point now) {
  std::string out;
  append_timestamp(out, now);
  return out;
}

std::string sigv4_canonical_uri(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 16);
  append_canonical_uri(out, path);
  return out;
}

std::string sigv4_canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const auto param = query.substr(start, amp - start);
    if (!param.empty()) {
      const auto eq = param.find('=');
      const auto name = param.substr(0, eq);
      const auto value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
      params.emplace_back(percent_encode_component(core::percent_decode(name)),
                          percent_encode_component(core::percent_decode(value)));
    }
    start = amp + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

SigV4CanonicalHeaders sigv4_canonical_headers(const HeaderList& headers) {
  SigV4CanonicalHeaders out;
  HeaderScratch scratch;
  canonical_headers_into(out, scratch, headers);
  return out;
}

core::Sha256Digest sigv4_signing_key(std::string_view secret_access_key, std::string_view date,
                                     std::string_view region, std::string_view service) {
  std::string key = "AWS4";
  key += secret_access_key;
  auto k = core::hmac_sha256(key, date);
  k = core::hmac_sha256(core::digest_bytes(k), region);
  k = core::hmac_sha256(core::digest_bytes(k), service);
  return core::hmac_sha256(core::digest_bytes(k), "aws4_request");
}

namespace {

// The signing key changes only with the day, region, service and secret,
// so each thread keeps the last one it derived, ready to sign. The entry
// is found by the secret's digest: the cache never holds the secret itself.
const core::HmacSha256Key& cached_signing_key(std::string_view secret_access_key, std::string_view date,
                                              std::string_view region, std::string_view service) {
  struct Entry {
    core::Sha256Digest secret_digest{};
    std::string scope;  // "date/region/service"
    std::optional<core::HmacSha256Key> key;
  };
  thread_local Entry entry;
  const auto secret_digest = core::sha256_digest(secret_access_key);
  const auto same_scope = [&] {
    const std::string_view scope = entry.scope;
    return scope.size() == date.size() + region.size() + service.size() + 2 && scope.starts_with(date) &&
           scope[date.size()] == '/' && scope.substr(date.size() + 1, region.size()) == region &&
           scope[date.size() + 1 + region.size()] == '/' && scope.ends_with(service);
  };
  if (!entry.key || entry.secret_digest != secret_digest || !same_scope()) {
    entry.key.reset();
    const auto key = sigv4_signing_key(secret_access_key, date, region, service);
    entry.key.emplace(core::digest_bytes(key));
    entry.secret_digest = secret_digest;
    entry.scope.assign(date).append(1, '/').append(region).append(1, '/').append(service);
  }
  return *entry.key;
}

// One signature's texts, in buffers each thread reuses.
struct SigningText {
  std::string timestamp;
  std::string payload_hash;
  SigV4CanonicalHeaders headers;
  HeaderScratch header_scratch;
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};

SigningText& signing_text() {
  thread_local SigningText text;
  return text;
}

// Fills `text` and returns the "Authorization" value. `timestamp` is the
// "x-amz-date" value.
std::string sign_into(SigningText& text, const SigV4Credentials& credentials, std::string_view service,
                      std::string_view method, std::string_view path, std::string_view query,
                      const HeaderList& headers, std::string_view payload_hash, std::string_view timestamp) {
  const auto date = timestamp.substr(0, 8);
  auto& canonical = text.headers;
  canonical_headers_into(canonical, text.header_scratch, headers);

  auto& request = text.canonical_request;
  request.clear();
  for (char c : method) request += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  request += '\n';
  append_canonical_uri(request, path);
  request += '\n';
  if (!query.empty()) request += sigv4_canonical_query(query);
  request += '\n';
  request += canonical.lines;
  request += '\n';
  request += canonical.signed_names;
  request += '\n';
  request += payload_hash;

  // "date/region/service/aws4_request", inside the string to sign.
  auto& to_sign = text.string_to_sign;
  to_sign.assign("AWS4-HMAC-SHA256\n").append(timestamp).append(1, '\n');
  const auto scope_at = to_sign.size();
  to_sign.append(date).append(1, '/').append(credentials.region).append(1, '/').append(service).append("/aws4_request");
  const auto scope_len = to_sign.size() - scope_at;
  to_sign += '\n';
  core::append_hex_lower(to_sign, core::sha256_digest(request));

  const auto& key = cached_signing_key(credentials.secret_access_key, date, credentials.region, service);
  text.signature.clear();
  core::append_hex_lower(text.signature, key.sign(to_sign));

  std::string authorization;
  authorization.reserve(64 + credentials.access_key_id.size() + scope_len + canonical.signed_names.size() +
                        text.signature.size());
  authorization.append("AWS4-HMAC-SHA256 Credential=")
      .append(credentials.access_key_id)
      .append(1, '/')
      .append(std::string_view(to_sign).substr(scope_at, scope_len))
      .append(", SignedHeaders=")
      .append(canonical.signed_names)
      .append(", Signature=")
      .append(text.signature);
  return authorization;
}

}  // namespace

SigV4Signature sigv4_sign(const SigV4Credentials& credentials, std::string_view service, std::string_view method,
                          std::string_view path, std::string_view query, const HeaderList& headers,
                          std::string_view payload_hash, std::chrono::system_clock::time_point now) {
  const auto timestamp = sigv4_timestamp(now);
  auto& text = signing_text();
  SigV4Signature out;
  out.authorization =
      sign_into(text, credentials, service, method, path, query, headers, payload_hash, timestamp);
  out.canonical_request = text.canonical_request;
  out.string_to_sign = text.string_to_sign;
  out.signature = text.signature;
  return out;
}

HeaderList sigv4_sign_request(const SigV4Credentials& credentials, std::string_view service,
                                    std::string_view method, std::string_view url, std::string_view body,
                                    const HeaderList& extra_headers, std::chrono::system_clock::time_point now) {
  // A URL that does not parse is signed as the loopback host with an empty
  // path: the send fails on its own, with the transport's error.
  transport::UrlParts parts;
  if (auto parsed = transport::parse_url(url)) {
    parts = std::move(*parsed);
  } else {
    parts.scheme = "http";
    parts.host = "localhost";
    parts.path = "/";
  }
  auto& text = signing_text();
  auto& payload_hash = text.payload_hash;
  payload_hash.clear();
  core::append_hex_lower(payload_hash, core::sha256_digest(body));
  auto& timestamp = text.timestamp;
  timestamp.clear();
  append_timestamp(timestamp, now);

  HeaderList headers;
  headers.reserve(extra_headers.size() + 5);
  headers.emplace_back("host", host_value(parts));
  headers.emplace_back("x-amz-content-sha256", payload_hash);
  headers.emplace_back("x-amz-date", timestamp);
  if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);
  for (const auto& [name, value] : extra_headers) {
    auto lower = core::ascii_lower(name);
    if (std::find(kSignerHeaders.begin(), kSignerHeaders.end(), lower) != kSignerHeaders.end()) continue;
    headers.emplace_back(std::move(lower), trim_collapse(value));
  }
  // Stable, as repeated names keep their order; an insertion sort as the
  // list is short and stable_sort would allocate.
  for (std::size_t i = 1; i < headers.size(); ++i) {
    for (std::size_t j = i; j > 0 && headers[j].first < headers[j - 1].first; --j) std::swap(headers[j], headers[j - 1]);
  }

  auto authorization = sign_into(text, credentials, service, method, parts.path, parts.query, headers,
                                 payload_hash, timestamp);
  headers.emplace_back("Authorization", std::move(authorization));
  return headers;
}

}  // namespace drelvo::providers::aws
