#include "transport/http_client.hpp"

#include <mutex>

#include "core/model/core_error.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "core/text/ascii.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/url.hpp"
#include "transport/wait_support.hpp"

namespace drelvo::transport {
namespace {

TransferOptions options_for(const HttpClient& client, const PreparedRequest& request, const WaitSettings& waits) {
  const auto& s = client.settings();
  TransferOptions o;
  o.limits.connect_timeout_ms = static_cast<long>(s.connect_timeout_ms);
  o.limits.overall_timeout_ms = static_cast<long>(waits.overall_timeout_ms.value_or(s.overall_timeout_ms));
  o.limits.idle_timeout_s = static_cast<long>(s.idle_timeout_s);
  o.limits.keepalive_s = s.keepalive_s ? static_cast<long>(*s.keepalive_s) : 0;
  o.collect_success_body = waits.collect_success_body;
  o.max_collected_body = waits.max_collected_body;
  // Decided with the request; curl is handed the outcome only.
  if (request.proxy) o.limits.proxy = request.proxy->url;
  return o;
}

std::string effective_port(const UrlParts& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Adjusts the request for the next hop, whose proxy is still to be chosen;
// the failure text when it may not be followed.
std::optional<std::string> prepare_redirect(PreparedRequest& req, std::uint16_t status, std::string_view location) {
  auto next = resolve_url(req.url, location);
  const auto& from = req.url_parts();
  auto to = next ? parse_url(*next) : std::nullopt;
  if (!next || !from || !to) return "redirect to an invalid location";
  if (to->scheme != "http" && to->scheme != "https") return "redirect to an unsupported scheme refused";
  if (from->scheme == "https" && to->scheme == "http") return "redirect from https to http refused";
  if (!core::ascii_iequals(from->host, to->host) || effective_port(*from) != effective_port(*to)) {
    std::erase_if(req.headers_to_change(), [](const auto& h) {
      return core::is_sensitive_header(h.first) || h.first == "cookie2" || h.first == "www-authenticate";
    });
  }
  if (status == 303 || ((status == 301 || status == 302) && req.method == HttpMethod::Post)) {
    if (req.method != HttpMethod::Get) req.method = HttpMethod::Get;
    req.body.reset();
    std::erase_if(req.headers_to_change(), [](const auto& h) {
      return h.first == "content-type" || h.first == "content-length" || h.first == "transfer-encoding";
    });
  }
  req.point_at(std::move(*next), std::move(to));
  req.proxy = nullptr;
  return std::nullopt;
}

struct ClientCell {
  std::once_flag once;
  std::unique_ptr<HttpClient> client;
  std::string error;
};

const HttpClient& shared_client(ClientCell& cell, std::uint64_t overall_ms) {
  std::call_once(cell.once, [&] {
    auto built = build_shared_http_client(10, 30, 20, 10'000, overall_ms, proxy_config_for_client());
    cell.client = std::move(built.client);
    cell.error = std::move(built.error);
  });
  if (cell.client) return *cell.client;
  core::ApiCallError e;
  e.message = "shared HTTP client initialization failed: " + cell.error;
  throw core::CoreError::api_call(std::move(e));
}

}  // namespace

ClientBuild build_shared_http_client(std::uint32_t idle_per_host, std::uint64_t idle_timeout_s,
                                     std::optional<std::uint64_t> keepalive_s, std::uint64_t connect_timeout_ms,
                                     std::uint64_t overall_timeout_ms, ProxyConfig proxies) {
  ClientBuild out;
  // curl's global set-up only: the process-wide engine lives on the runtime,
  // whose threads a program making only blocking calls never needs; it is
  // built by the first request made off a caller's loop.
  try {
    ensure_curl_global();
  } catch (const core::CoreError& e) {
    out.error = e.api() ? e.api()->message : e.display();
    return out;
  }
  HttpClient::Settings s;
  s.idle_per_host = idle_per_host;
  s.idle_timeout_s = idle_timeout_s;
  s.keepalive_s = keepalive_s;
  s.connect_timeout_ms = connect_timeout_ms;
  s.overall_timeout_ms = overall_timeout_ms;
  s.proxies = plan_proxies(proxies);
  out.client = std::make_unique<HttpClient>(std::move(s));
  return out;
}

namespace {

// Built at load, before any thread can fork; the clients themselves are
// built on first use under their once flags, which a fork does not leave
// held (glibc's once notices a fork).
ClientCell& http_cell() {
  static ClientCell* cell = new ClientCell();
  return *cell;
}
ClientCell& stream_cell() {
  static ClientCell* cell = new ClientCell();
  return *cell;
}
[[maybe_unused]] ClientCell& g_http_cell_built_at_load = http_cell();
[[maybe_unused]] ClientCell& g_stream_cell_built_at_load = stream_cell();

const std::optional<core::CancelSignal> kNoSignal;

constexpr int kMaxRedirects = 10;

// The rare endings of send_request, kept out of its body.
void note_make_failure(SendOutcome& out, const core::CoreError& e) {
  out.failure = e.api() ? e.api()->message : e.display();
}

void note_no_head(SendOutcome& out, Transfer& t) {
  out.failure = t.failure().value_or("the exchange ended without a response");
  out.retryable = !t.failure_is_final();
  out.timed_out = t.failure_timed_out();
  out.timed_out_after_send = t.timed_out_after_send();
}

// Points `request` at the redirect's target; false, with the failure noted,
// when it is not followed.
bool follow_redirect(SendOutcome& out, PreparedRequest& request, int redirects,
                     std::uint16_t status, std::string_view location) {
  // The same request would meet the same redirects again.
  out.retryable = false;
  if (redirects == kMaxRedirects) {
    out.failure = "too many redirects: more than " + std::to_string(kMaxRedirects) + " in a row";
    return false;
  }
  if (auto refused = prepare_redirect(request, status, location)) {
    out.failure = *refused;
    return false;
  }
  return true;
}

}  // namespace

const HttpClient& shared_http_client() { return shared_client(http_cell(), 30'000); }

const HttpClient& shared_stream_client() { return shared_client(stream_cell(), 0); }

asio::awaitable<SendOutcome> send_request(const HttpClient& client, PreparedRequest request, const WaitSettings& waits) {
  const auto& cancel = waits.cancel ? *waits.cancel : kNoSignal;
  for (int redirects = 0;; ++redirects) {
    SendOutcome out;
    std::shared_ptr<Transfer> t;
    CurlEngine& engine = CurlEngine::current();
    try {
      // The first hop's proxy was chosen with the request; each redirect's here.
      if (redirects > 0) choose_proxy(request, client.settings().proxies);
      t = make_transfer(request, options_for(client, request, waits), engine);
    } catch (const core::CoreError& e) {
      note_make_failure(out, e);
      co_return out;
    }
    TransferHandle handle(t);
    engine.start(t);
    // Waited for here rather than in a nested task: one frame less per request.
    std::optional<WaitEnd> end;
    {
      WaitLooks looks(waits.wakeup, cancel, waits.deadline);
      while (!(end = looks.look([&] { return t->poll_head(waits.wakeup); }))) co_await waits.wakeup->wait();
    }
    if (end == WaitEnd::Cancelled) {
      out.kind = SendOutcome::Kind::Cancelled;
      co_return out;
    }
    if (end == WaitEnd::Deadline)
      throw DeadlinePassed{};
    if (!t->has_head()) {
      note_no_head(out, *t);
      co_return out;
    }
    const auto status = t->status();
    auto headers = t->take_headers();
    const auto location = is_followed_redirect(status) ? headers.find("location") : std::nullopt;
    if (!location) {
      out.kind = SendOutcome::Kind::Response;
      out.response = HttpResponse{status, std::move(headers), std::move(handle)};
      co_return out;
    }
    if (!follow_redirect(out, request, redirects, status, *location)) co_return out;
  }
}

asio::awaitable<bool> wait_transfer_finished(Transfer& transfer, const WaitSettings& waits) {
  const auto& cancel = waits.cancel ? *waits.cancel : kNoSignal;
  // A body read whole has usually ended with its head: no wait to set up.
  if (!(cancel && cancel->is_cancelled()) && transfer.poll_finished(waits.wakeup)) co_return true;
  auto end = co_await wait_until_ready(waits.wakeup, cancel, waits.deadline,
                                       [&] { return transfer.poll_finished(waits.wakeup); });
  if (end == WaitEnd::Deadline) throw DeadlinePassed{};
  co_return end == WaitEnd::Ready;
}

}  // namespace drelvo::transport
