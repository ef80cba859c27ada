#include "transport/ws_proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/common/base64.hpp"
#include "core/model/core_error.hpp"
#include "core/text/ascii.hpp"
#include "transport/curl_url_part.hpp"
#include "transport/ws_transport.hpp"

namespace drelvo::transport {
namespace {

namespace asio = boost::asio;

// The longest answer head a proxy may send for a tunnel.
constexpr std::size_t kMaxHead = 16 * 1024;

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
    const auto digits = entry.substr(slash + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), prefix).ec != std::errc()) return false;
    entry = entry.substr(0, slash);
  }
  const auto network = read_address(std::string(entry));
  if (!network || network->bits != host.bits || prefix < 0 || prefix > host.bits) return false;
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

core::CoreError connect_error(std::string message) {
  core::ApiCallError e;
  e.message = "websocket connect failed: " + std::move(message);
  return core::CoreError::api_call(std::move(e));
}

std::string basic_credentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  return "Basic " + core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

// The status line's reason as it may appear in a message.
std::string shown_reason(std::string_view reason) {
  std::string out;
  for (char c : reason.substr(0, 80)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace

bool no_proxy_excludes(std::string_view no_proxy, std::string_view host) {
  if (no_proxy == "*") return true;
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

std::optional<WsProxy> ws_proxy_for(const ProxyPlan& plan, const WsHandshake& handshake) {
  const ResolvedProxy* chosen = proxy_for_url(plan, handshake.tls ? "wss:" : "ws:");
  if (!chosen || no_proxy_excludes(chosen->no_proxy, handshake.host)) return std::nullopt;
  const char* road = handshake.tls ? "wss://" : "ws://";

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, chosen->url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw connect_error(std::string("the proxy for ") + road + " URLs does not parse");
  }
  WsProxy proxy;
  const std::string scheme = core::ascii_lower(curl_url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  std::string host = curl_url_part(url.get(), CURLUPART_HOST).value_or("");
  const std::string bracketed = host;
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  proxy.tls = scheme == "https";
  // curl's default ports, so both roads reach the same proxy.
  proxy.port = curl_url_part(url.get(), CURLUPART_PORT).value_or(proxy.tls ? "443" : "1080");
  proxy.shown = scheme + "://" + bracketed + ":" + proxy.port;
  if (scheme != "http" && scheme != "https") {
    throw connect_error(std::string("the proxy for ") + road + " URLs, " + proxy.shown + ", is a " + scheme +
                        " proxy; websocket connections go through http and https proxies only");
  }
  proxy.host = std::move(host);
  if (auto user = curl_url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE)) {
    proxy.authorization = basic_credentials(*user, curl_url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or(""));
  }
  return proxy;
}

asio::awaitable<std::string> open_proxy_tunnel(WsTransport& transport, const WsProxy& proxy,
                                               const WsHandshake& handshake) {
  constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
  const std::string authority =
      (handshake.host.find(':') != std::string::npos ? "[" + handshake.host + "]" : handshake.host) + ":" +
      handshake.port;
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  request += "\r\n";
  auto [write_ec, written] = co_await asio::async_write(transport, asio::buffer(request), kAwait);
  if (write_ec) co_return "sending the tunnel request to the proxy " + proxy.shown + ": " + write_ec.message();

  asio::streambuf head(kMaxHead);
  auto [read_ec, head_size] = co_await asio::async_read_until(transport, head, "\r\n\r\n", kAwait);
  if (read_ec == asio::error::not_found) co_return "the proxy " + proxy.shown + " answered with an endless head";
  if (read_ec) co_return "reading the proxy's answer from " + proxy.shown + ": " + read_ec.message();
  // Nothing may come through the tunnel before the client has spoken.
  if (head.size() != head_size) co_return "the proxy " + proxy.shown + " sent data ahead of the tunnel";

  const std::string_view text(static_cast<const char*>(head.data().data()), head_size);
  const std::string_view line = text.substr(0, text.find("\r\n"));
  int status = 0;
  const bool http = line.starts_with("HTTP/1.") && line.size() >= 12 && line[8] == ' ' &&
                    std::from_chars(line.data() + 9, line.data() + 12, status).ec == std::errc() &&
                    (line.size() == 12 || line[12] == ' ');
  if (!http) co_return "the proxy " + proxy.shown + " did not answer the tunnel request in HTTP";
  if (status >= 200 && status <= 299) co_return std::string();
  std::string refused = "the proxy " + proxy.shown + " refused the tunnel: HTTP " + std::to_string(status);
  if (line.size() > 13) refused += " " + shown_reason(line.substr(13));
  co_return refused;
}

}  // namespace drelvo::transport
