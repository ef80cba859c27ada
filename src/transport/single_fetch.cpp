/*
 * Makes a client, prepares the request, waits for the response head and then for the whole body,
 * and folds the result into one FetchOutcome. Each early exit sets the stage and the failure text
 * first, so a caller can test the stage before it looks at status or body.
 */
#include "transport/single_fetch.hpp"

#include "core/model/core_error.hpp"
#include "transport/client_send.hpp"
#include "transport/curl_engine.hpp"
#include "transport/http_client.hpp"
#include "transport/request_building.hpp"

namespace drelvo::transport {

asio::awaitable<FetchOutcome> fetch_once(std::string url, std::uint64_t overall_timeout_ms) {
  FetchOutcome out;
  const HttpClient::Settings defaults;
  ClientBuild built = build_shared_http_client(defaults.idle_per_host, defaults.idle_timeout_s, defaults.keepalive_s,
                                               defaults.connect_timeout_ms, overall_timeout_ms, ProxyConfig{});
  if (!built.client) {
    out.stage = FetchOutcome::Stage::Build;
    out.failure = std::move(built.error);
    co_return out;
  }
  HttpRequestSpec spec;
  spec.url = std::move(url);
  spec.method = HttpMethod::Get;
  std::optional<PreparedRequest> prepared;
  try {
    prepared = build_http_request(*built.client, spec);
  } catch (const core::CoreError& e) {
    out.stage = FetchOutcome::Stage::Send;
    out.failure = e.display();
    co_return out;
  }
  WaitSettings waits;
  waits.wakeup = make_wakeup();
  waits.collect_success_body = true;
  SendOutcome sent = co_await send_request(*built.client, std::move(*prepared), waits);
  if (sent.kind != SendOutcome::Kind::Response) {
    out.stage = FetchOutcome::Stage::Send;
    out.failure = sent.kind == SendOutcome::Kind::Failed ? std::move(sent.failure) : std::string("aborted");
    co_return out;
  }
  // Borrowed from `sent`, which has to stay alive until the body has been taken.
  Transfer& body = *sent.response.body.get();
  co_await wait_transfer_finished(body, waits);
  out.status = sent.response.status;
  const bool success = out.status >= 200 && out.status <= 299;
  // A body that breaks off after a 200 gives stage Read with status 200 still set; after a 404 it
  // gives stage Done, status 404 and an empty body.
  if (auto failure = body.failure()) {
    // An error answer is reported by its status, with or without a body.
    if (success) {
      out.stage = FetchOutcome::Stage::Read;
      out.failure = std::move(*failure);
    }
    co_return out;
  }
  out.body = body.take_body();
  co_return out;
}

}  // namespace drelvo::transport
