#include "transport/proxy_config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/model/core_error.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent_decode.hpp"
#include "transport/url.hpp"
#include "transport/url_check.hpp"

namespace drelvo::transport {
namespace {

struct Store {
  std::mutex mutex;
  std::optional<ProxyConfig> config;
  bool read_by_client = false;
};

Store& store() {
  static Store* s = new Store();
  return *s;
}
// Built at load, before any thread can fork.
[[maybe_unused]] Store& g_store_built_at_load = store();

// A proxy setting and where it came from, for messages.
struct Setting {
  std::string what;  // "proxy variable HTTP_PROXY", "proxy config: member `http_url`"
  std::string value;
};

std::optional<Setting> variable(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (const char* v = std::getenv(name); v && *v) return Setting{std::string("proxy variable ") + name, v};
  }
  return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// An address in network order, with its length in bits.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

std::optional<Address> read_address(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.bits = 32;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.bits = 128;
    return a;
  }
  return std::nullopt;
}

// `entry` is an address, or a network written as address/bits.
bool address_matches(const Address& host, std::string_view entry) {
  int prefix = 0;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    // Leading digits, as curl reads them; none at all mean the whole address.
    for (char c : entry.substr(slash + 1)) {
      if (c < '0' || c > '9') break;
      prefix = std::min(prefix * 10 + (c - '0'), 1000);
    }
    entry = entry.substr(0, slash);
  }
  const auto network = read_address(std::string(entry));
  if (!network || network->bits != host.bits || prefix > host.bits) return false;
  if (prefix == 0) prefix = host.bits;
  const int whole = prefix / 8;
  if (std::memcmp(host.bytes.data(), network->bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  if (prefix % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - prefix % 8));
  return (host.bytes[whole] & mask) == (network->bytes[whole] & mask);
}

bool name_matches(std::string_view host, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() < host.size() && host[host.size() - entry.size() - 1] != '.') return false;
  return core::ascii_lower(host.substr(host.size() - entry.size())) == core::ascii_lower(entry);
}

// The proxy a usable setting names, or why it cannot be used.
void resolve(const Setting& setting, std::optional<ResolvedProxy>& proxy, std::optional<std::string>& refused) {
  CheckedUrl checked = checked_url(setting.value, UrlUse::Proxy);
  if (!checked.parts) {
    refused = "invalid " + setting.what + ": " + checked.fault;
    return;
  }
  auto& parts = checked.parts;
  ResolvedProxy p;
  // Only text without a scheme of its own ("host:port") gets one.
  p.url = has_url_scheme(setting.value) ? setting.value : "http://" + setting.value;
  p.scheme = std::move(parts->scheme);
  p.host = core::ascii_lower(parts->host);
  if (p.host.size() > 1 && p.host.front() == '[') p.host = p.host.substr(1, p.host.size() - 2);
  // curl's default ports, so that requests and websockets reach the same proxy.
  p.port = parts->port.empty() ? (p.scheme == "https" ? "443" : "1080") : std::move(parts->port);
  if (parts->user) p.user = core::percent_decode(*parts->user);
  if (parts->password) p.password = core::percent_decode(*parts->password);
  proxy = std::move(p);
}

}  // namespace

bool set_proxy_config(ProxyConfig config) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  if (s.config) return false;
  s.config = std::move(config);
  return true;
}

ProxyConfig current_proxy_config() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  return s.config.value_or(ProxyConfig{});
}

ProxyStoreResult store_proxy_config(ProxyConfig config) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  if (s.config.value_or(ProxyConfig{}) == config && (s.config || s.read_by_client)) return ProxyStoreResult::Unchanged;
  if (s.read_by_client) return ProxyStoreResult::ClientsBuilt;
  if (s.config) return ProxyStoreResult::AlreadySet;
  s.config = std::move(config);
  return ProxyStoreResult::Stored;
}

ProxyConfig proxy_config_for_client() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.read_by_client = true;
  return s.config.value_or(ProxyConfig{});
}

std::string ResolvedProxy::shown() const {
  const bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + port;
}

ProxyPlan plan_proxies(const ProxyConfig& config) {
  // Under CGI a request's "Proxy" header arrives as HTTP_PROXY.
  const bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
  auto setting = [&](const std::optional<std::string>& given, const char* member, const char* lower,
                     const char* upper) -> std::optional<Setting> {
    if (given) return Setting{std::string("proxy config: member `") + member + "`", *given};
    if (cgi) return std::nullopt;
    return variable(lower, upper);
  };
  const auto all = setting(config.all_url, "all_url", "all_proxy", "ALL_PROXY");
  ProxyPlan plan;
  if (auto own = setting(config.http_url, "http_url", "http_proxy", "HTTP_PROXY"); own || all)
    resolve(own ? *own : *all, plan.http, plan.http_refused);
  if (auto own = setting(config.https_url, "https_url", "https_proxy", "HTTPS_PROXY"); own || all)
    resolve(own ? *own : *all, plan.https, plan.https_refused);
  if (config.no_proxy) {
    plan.no_proxy = *config.no_proxy;
  } else if (auto listed = variable("no_proxy", "NO_PROXY")) {
    plan.no_proxy = std::move(listed->value);
  }
  return plan;
}

const ResolvedProxy* proxy_for_host(const ProxyPlan& plan, bool tls, std::string_view host) {
  if (const auto& refused = tls ? plan.https_refused : plan.http_refused)
    throw core::CoreError::invalid_argument(*refused);
  const auto& proxy = tls ? plan.https : plan.http;
  if (!proxy || no_proxy_excludes(plan.no_proxy, host)) return nullptr;
  return &*proxy;
}

const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url, const UrlParts* parts) {
  const bool tls = parts ? parts->scheme == "https" || parts->scheme == "wss"
                         : core::ascii_istarts_with(url, "https:") || core::ascii_istarts_with(url, "wss:");
  return proxy_for_host(plan, tls, parts ? std::string_view(parts->host) : std::string_view());
}

const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url) {
  const auto parts = parse_url(url);
  return proxy_for_url(plan, url, parts ? &*parts : nullptr);
}

bool no_proxy_excludes(std::string_view no_proxy, std::string_view host) {
  if (no_proxy == "*") return true;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  const auto address = read_address(std::string(host));
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && (is_blank(no_proxy[at]) || no_proxy[at] == ',')) ++at;
    std::size_t end = at;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    const auto entry = no_proxy.substr(at, end - at);
    at = end;
    if (entry.empty()) continue;
    if (address ? address_matches(*address, entry) : name_matches(host, entry)) return true;
  }
  return false;
}

}  // namespace drelvo::transport
