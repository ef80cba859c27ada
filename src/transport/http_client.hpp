// The HTTP client: its settings (timeouts, keep-alive, proxies), the two
// process-wide clients, and a response whose body has not been read yet.
// Requests go out over curl's multi interface on the shared runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/proxy_config.hpp"
#include "transport/response_headers.hpp"

namespace drelvo::transport {

class Transfer;

// Owns one exchange in flight for its reader; dropping it stops the
// exchange (its connection is closed unless the exchange had ended).
class TransferHandle {
 public:
  TransferHandle() = default;
  explicit TransferHandle(std::shared_ptr<Transfer> t);
  TransferHandle(TransferHandle&&) noexcept = default;
  TransferHandle& operator=(TransferHandle&& o) noexcept;
  ~TransferHandle();

  Transfer* get() const { return transfer_.get(); }
  Transfer* operator->() const { return transfer_.get(); }
  explicit operator bool() const { return transfer_ != nullptr; }
  void reset();

 private:
  std::shared_ptr<Transfer> transfer_;
};

// The largest 2xx body read whole into memory (enough for any JSON, image or
// audio answer); a longer one fails its call, and its connection is closed.
inline constexpr std::size_t kMaxCollectedBody = std::size_t{256} << 20;

// A response head whose body is still to be read through `body`.
struct HttpResponse {
  std::uint16_t status = 0;
  ResponseHeaders headers;
  TransferHandle body;
};

class HttpClient {
 public:
  struct Settings {
    std::uint32_t idle_per_host = 10;
    std::uint64_t idle_timeout_s = 30;
    std::optional<std::uint64_t> keepalive_s = 20;
    std::uint64_t connect_timeout_ms = 10'000;
    std::uint64_t overall_timeout_ms = 0;  // 0: none
    ProxyPlan proxies;
  };

  explicit HttpClient(Settings settings) : settings_(std::move(settings)) {}
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

struct ClientBuild {
  std::unique_ptr<HttpClient> client;
  std::string error;  // set when `client` is null
};

ClientBuild build_shared_http_client(std::uint32_t idle_per_host, std::uint64_t idle_timeout_s,
                                     std::optional<std::uint64_t> keepalive_s, std::uint64_t connect_timeout_ms,
                                     std::uint64_t overall_timeout_ms, ProxyConfig proxies);

// The request client (30 s overall limit) and the streaming client (none),
// each built on first use with the stored proxy settings. Throws CoreError
// ApiCall "shared HTTP client initialization failed: {}".
const HttpClient& shared_http_client();
const HttpClient& shared_stream_client();

}  // namespace drelvo::transport
