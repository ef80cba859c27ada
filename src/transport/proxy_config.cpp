#include "transport/proxy_config.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace drelvo::transport {
namespace {

struct Store {
  std::mutex mutex;
  std::optional<ProxyConfig> config;
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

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

std::optional<std::string> parse_proxy_url(const std::string& text) {
  if (auto url = try_parse(text)) return url;
  return try_parse("http://" + text);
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
