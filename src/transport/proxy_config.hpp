// The proxy settings stored once for the shared HTTP clients, the set-once
// store that holds them, and how the clients apply them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/proxy_config.hpp"

namespace drelvo::transport {

// http_url, https_url, all_url (for a scheme whose own field is absent) and
// no_proxy (hosts reached directly, in the form of the NO_PROXY variable).
using ProxyConfig = core::ProxyConfig;

// Stores the settings when none are stored yet and returns true; otherwise
// changes nothing and returns false.
bool set_proxy_config(ProxyConfig config);
// The stored settings, or all fields absent.
ProxyConfig current_proxy_config();

// What storing settings for `init_proxy` came to. The settings in force are
// those stored first, and a shared client keeps the ones it was built with,
// so anything but Stored or Unchanged means the call would have no effect.
enum class ProxyStoreResult : std::uint8_t {
  Stored,
  Unchanged,     // the same settings are already in force
  AlreadySet,    // other settings were stored before
  ClientsBuilt,  // a shared client already applies other settings
};
ProxyStoreResult store_proxy_config(ProxyConfig config);
// The settings a shared client is built with; from then on only the same
// settings may be stored.
ProxyConfig proxy_config_for_client();

// The proxy to use for one scheme: a parsed URL, or nothing.
struct ResolvedProxy {
  std::string url;
  std::string no_proxy;
};
struct ProxyPlan {
  std::optional<ResolvedProxy> http;
  std::optional<ResolvedProxy> https;
  // Set for a scheme whose proxy variable is unusable: its requests are
  // refused with this message rather than sent direct.
  std::optional<std::string> http_refused;
  std::optional<std::string> https_refused;
};

// The settings as the clients apply them: per scheme the own URL or
// `all_url`, an unparsable one skipped; with neither proxy added, the
// environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower
// case forms; none at all under CGI), where a variable that is no usable
// proxy URL refuses its scheme.
ProxyPlan plan_proxies(const ProxyConfig& config);

// The proxy for a request to `url` (https and wss URLs take the https
// proxy), or null for a direct one. Throws CoreError InvalidArgument when the
// plan refuses the URL's scheme.
const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url);

// A proxy URL in the form curl takes it, "http://" put in front of text
// without a scheme or host; nothing when it does not parse.
std::optional<std::string> parse_proxy_url(const std::string& text);

}  // namespace drelvo::transport
