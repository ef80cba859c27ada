#include "transport/proxy_config.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/model/core_error.hpp"
#include "core/text/ascii.hpp"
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

struct EnvValue {
  const char* name;
  std::string value;
};

std::optional<EnvValue> env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return EnvValue{upper, v};
  if (const char* v = std::getenv(lower); v && *v) return EnvValue{lower, v};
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

std::optional<std::string> parse_proxy_url(const std::string& text) {
  // Only text without a scheme of its own ("host:port", "localhost:3128")
  // gets one; a URL that names a scheme and fails stays failed.
  if (url_fault(text, UrlRoad::Proxy)) return std::nullopt;
  return try_parse(has_url_scheme(text) ? text : "http://" + text);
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
  const auto all = env("ALL_PROXY", "all_proxy");
  const auto no_proxy = env("NO_PROXY", "no_proxy");
  // As curl does, a variable that does not parse stops its requests rather
  // than letting them go direct with their credentials.
  auto from_env = [&](const char* upper, const char* lower, std::optional<ResolvedProxy>& slot,
                      std::optional<std::string>& refused) {
    auto var = env(upper, lower);
    if (!var) var = all;
    if (!var) return;
    if (auto fault = url_fault(var->value, UrlRoad::Proxy)) {
      refused = "invalid proxy variable " + std::string(var->name) + ": " + *fault;
    } else if (auto url = parse_proxy_url(var->value)) {
      slot = ResolvedProxy{*url, no_proxy ? no_proxy->value : std::string()};
    }
  };
  from_env("HTTP_PROXY", "http_proxy", plan.http, plan.http_refused);
  from_env("HTTPS_PROXY", "https_proxy", plan.https, plan.https_refused);
  return plan;
}

const ResolvedProxy* proxy_for_url(const ProxyPlan& plan, std::string_view url) {
  const bool https = core::ascii_istarts_with(url, "https:") || core::ascii_istarts_with(url, "wss:");
  if (const auto& refused = https ? plan.https_refused : plan.http_refused)
    throw core::CoreError::invalid_argument(*refused);
  const auto& proxy = https ? plan.https : plan.http;
  return proxy ? &*proxy : nullptr;
}

}  // namespace drelvo::transport
