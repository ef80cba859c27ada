#include "transport/ws_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

#include "core/common/base64.hpp"
#include "core/model/core_error.hpp"
#include "transport/ws_transport.hpp"

namespace drelvo::transport {
namespace {

namespace asio = boost::asio;

// The longest answer head a proxy may send for a tunnel.
constexpr std::size_t kMaxHead = 16 * 1024;

using HeadIterator = asio::buffers_iterator<asio::streambuf::const_buffers_type>;

// The end of a head: an empty line, ended by CRLF or by a bare LF, which
// many servers send and HTTP readers accept.
std::pair<HeadIterator, bool> head_end(HeadIterator begin, HeadIterator end) {
  for (auto it = begin; it != end; ++it) {
    if (*it != '\n') continue;
    auto next = it + 1;
    if (next != end && *next == '\r') ++next;
    if (next == end) return {it, false};
    if (*next == '\n') return {next + 1, true};
  }
  return {end, false};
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

std::optional<WsProxy> ws_proxy_for(const ProxyPlan& plan, const WsHandshake& handshake) {
  const ResolvedProxy* chosen = proxy_for_host(plan, handshake.tls, handshake.host);
  if (!chosen) return std::nullopt;
  WsProxy proxy;
  proxy.shown = chosen->shown();
  if (chosen->scheme != "http" && chosen->scheme != "https") {
    throw connect_error(std::string("the proxy for ") + (handshake.tls ? "wss://" : "ws://") + " URLs, " +
                        proxy.shown + ", is a " + chosen->scheme +
                        " proxy; websocket connections go through http and https proxies only");
  }
  proxy.tls = chosen->scheme == "https";
  proxy.host = chosen->host;
  proxy.port = chosen->port;
  if (chosen->user) proxy.authorization = basic_credentials(*chosen->user, chosen->password.value_or(""));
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

  // The status line first: a refusal comes with a page of its own, which is
  // no concern of ours.
  asio::streambuf head(kMaxHead);
  auto [line_ec, line_size] = co_await asio::async_read_until(transport, head, '\n', kAwait);
  if (line_ec == asio::error::not_found) co_return "the proxy " + proxy.shown + " answered with an endless head";
  if (line_ec) co_return "reading the proxy's answer from " + proxy.shown + ": " + line_ec.message();
  std::string_view line(static_cast<const char*>(head.data().data()), line_size - 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  int status = 0;
  const bool http = line.starts_with("HTTP/1.") && line.size() >= 12 && line[8] == ' ' &&
                    std::from_chars(line.data() + 9, line.data() + 12, status).ec == std::errc() &&
                    (line.size() == 12 || line[12] == ' ');
  if (!http) co_return "the proxy " + proxy.shown + " did not answer the tunnel request in HTTP";
  if (status < 200 || status > 299) {
    std::string refused = "the proxy " + proxy.shown + " refused the tunnel: HTTP " + std::to_string(status);
    if (line.size() > 13) refused += " " + shown_reason(line.substr(13));
    co_return refused;
  }

  auto [read_ec, head_size] = co_await asio::async_read_until(transport, head, head_end, kAwait);
  if (read_ec == asio::error::not_found) co_return "the proxy " + proxy.shown + " answered with an endless head";
  if (read_ec) co_return "reading the proxy's answer from " + proxy.shown + ": " + read_ec.message();
  // Nothing may come through the tunnel before the client has spoken.
  if (head.size() != head_size) co_return "the proxy " + proxy.shown + " sent data ahead of the tunnel";
  co_return std::string();
}

}  // namespace drelvo::transport
