#include "transport/proxy_config.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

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

std::optional<std::string> try_parse(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
    curl_free(host);
    return std::nullopt;
  }
  curl_free(host);
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string url(out);
  curl_free(out);
  return url;
}

std::optional<std::string> env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return std::string(v);
  if (const char* v = std::getenv(lower); v && *v) return std::string(v);
  return std::nullopt;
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

std::optional<std::string> proxy_url_problem(const std::string& text) {
  static constexpr std::string_view kSchemes[] = {"http://", "https://", "socks4://", "socks4a://", "socks5://",
                                                  "socks5h://"};
  const std::optional<std::string> url = parse_proxy_url(text);
  if (!url) return "it does not parse as [scheme://]host[:port]";
  for (std::string_view scheme : kSchemes)
    if (url->starts_with(scheme)) return std::nullopt;
  return "its scheme is not one of http, https, socks4, socks4a, socks5 and socks5h";
}

std::optional<std::string> parse_proxy_url(const std::string& text) {
  // Only text without a scheme of its own ("host:port", "localhost:3128")
  // gets one; a URL that names a scheme and fails stays failed.
  auto sep = text.find("://");
  bool has_scheme = sep != std::string::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 1; has_scheme && i < sep; ++i) {
    const unsigned char c = text[i];
    has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  return try_parse(has_scheme ? text : "http://" + text);
}

ProxyPlan plan_proxies(const ProxyConfig& config) {
  ProxyPlan plan;
  auto add = [&](const std::optional<std::string>& own, std::optional<ResolvedProxy>& slot) {
    const auto& text = own ? own : config.all_url;
    if (!text) return;
    if (auto url = parse_proxy_url(*text)) slot = ResolvedProxy{*url, config.no_proxy.value_or("")};
  };
  add(config.http_url, plan.http);
  add(config.https_url, plan.https);
  if (plan.http || plan.https) return plan;

  if (std::getenv("REQUEST_METHOD")) return plan;
  auto all = env("ALL_PROXY", "all_proxy");
  auto no_proxy = env("NO_PROXY", "no_proxy").value_or("");
  auto from_env = [&](const char* upper, const char* lower, std::optional<ResolvedProxy>& slot) {
    auto text = env(upper, lower);
    if (!text) text = all;
    if (!text) return;
    if (auto url = parse_proxy_url(*text)) slot = ResolvedProxy{*url, no_proxy};
  };
  from_env("HTTP_PROXY", "http_proxy", plan.http);
  from_env("HTTPS_PROXY", "https_proxy", plan.https);
  return plan;
}

}  // namespace drelvo::transport
