// ProxyConfig: the proxy settings stored once for the shared HTTP clients,
// and the set-once store that holds them.
#pragma once

#include <optional>
#include <string>

namespace drelvo::transport {

struct ProxyConfig {
  std::optional<std::string> http_url;
  std::optional<std::string> https_url;
  // For a scheme whose own field is absent.
  std::optional<std::string> all_url;
  // Hosts reached directly, in the form of the NO_PROXY variable.
  std::optional<std::string> no_proxy;

  bool operator==(const ProxyConfig&) const = default;
};

// Stores the settings when none are stored yet and returns true; otherwise
// changes nothing and returns false.
bool set_proxy_config(ProxyConfig config);
// The stored settings, or all fields absent.
ProxyConfig current_proxy_config();

// The proxy to use for one scheme: a parsed URL, or nothing.
struct ResolvedProxy {
  std::string url;
  std::string no_proxy;
};
struct ProxyPlan {
  std::optional<ResolvedProxy> http;
  std::optional<ResolvedProxy> https;
};

// The settings as the clients apply them: per scheme the own URL or
// `all_url`, an unparsable one skipped; with neither proxy added, the
// environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower
// case forms; none at all under CGI).
ProxyPlan plan_proxies(const ProxyConfig& config);

// A proxy URL in the form curl takes it, "http://" put in front of text
// without a scheme or host; nothing when it does not parse.
std::optional<std::string> parse_proxy_url(const std::string& text);

}  // namespace drelvo::transport
