// The proxy settings stored once for the shared HTTP clients, the set-once
// store that holds them, and the one decision of which proxy, if any, a
// request goes through: HTTP requests (handed to curl as made) and live
// websocket sessions alike, so the two can never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/proxy_config.hpp"
#include "transport/url.hpp"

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

// One proxy, parsed once, when the plan is made.
struct ResolvedProxy {
  std::string url;     // as curl takes it: with a scheme, the credentials as written
  std::string scheme;  // lower case
  std::string host;    // lower case, no brackets
  std::string port;    // as given, else curl's default for the scheme
  std::optional<std::string> user;      // decoded
  std::optional<std::string> password;  // decoded

  // scheme://host:port, for messages: never the credentials.
  std::string shown() const;
};

struct ProxyPlan {
  std::optional<ResolvedProxy> http;
  std::optional<ResolvedProxy> https;
  // Set for a scheme whose proxy setting is unusable: its requests are
  // refused with this message rather than sent direct.
  std::optional<std::string> http_refused;
  std::optional<std::string> https_refused;
  // The hosts reached directly, in the form of the NO_PROXY variable.
  std::string no_proxy;
};

// The settings over the environment, member by member: `http_url` in place
// of http_proxy (HTTP_PROXY), `https_url` of https_proxy, `all_url` of
// all_proxy, `no_proxy` of no_proxy, each variable read in lower case first,
// as curl and Python read them; no proxy variable at all under CGI. A
// scheme takes its own proxy, else the one for all. A setting that is no
// usable proxy URL refuses its scheme.
ProxyPlan plan_proxies(const ProxyConfig& config);

// The proxy for a request to `host` (brackets optional) over TLS (https,
// wss) or not, or null to go direct: the scheme's proxy unless the plan's
// no_proxy list excludes the host. Throws CoreError InvalidArgument when the
// plan refuses the scheme.
const ResolvedProxy* proxy_for_host(const ProxyPlan& plan, bool tls, std::string_view host);
// The same for `url`, whose parts (null when it does not parse) are
// `parts`; https and wss URLs go over TLS.
const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url, const UrlParts* parts);
// The same for a URL not parsed yet.
const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url);

// Whether `no_proxy` sends requests to `host` direct, as curl documents the
// list: "*" alone matches every host; other entries, separated by commas or
// blanks, match a host name equal to them or ending in "." and them (a
// leading or trailing "." ignored, any case), and an address equal to them,
// or inside them when written as address/bits (bits that are no number
// stand for the whole address, as in curl).
bool no_proxy_excludes(std::string_view no_proxy, std::string_view host);

}  // namespace drelvo::transport
