// Local servers for transport tests, on loopback only: a scriptable HTTP/1.1
// server (each request is handed to a handler that writes whatever bytes it
// likes, slowly if it wants, and may cut the connection), a TLS server with a
// self-signed certificate, and a tinyproxy process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace drelvo::test {

// How a test reaches its loopback server: by address, or by a host name
// that the system resolver maps to 127.0.0.1, as services are reached.
enum class Reach { Address, Name };

// A name the system resolver maps to loopback only, 127.0.0.1 among its
// addresses: DRELVO_TEST_HOST_NAME when set (scripts/test sets it where it
// gives the run a hosts file of its own), else this machine's own name.
// Empty, with the reason in `why`, when there is none.
std::string loopback_name(std::string* why = nullptr);
// The host part of a URL that reaches loopback as `reach` says.
std::string loopback_host(Reach reach);
// Whether a test of `reach` can run; `why` says why not.
bool reach_available(Reach reach, std::string& why);
// "Address" or "Name", for the names of parametrised tests.
std::string reach_label(Reach reach);
inline void PrintTo(Reach reach, std::ostream* out) { *out << reach_label(reach); }

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first value of a header, by case-insensitive name; "" when absent.
  std::string header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class ServerConnection {
 public:
  explicit ServerConnection(int fd) : fd_(fd) {}
  void write(std::string_view bytes);
  void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
  void start_chunked(int status, const std::vector<std::pair<std::string, std::string>>& headers);
  void chunk(std::string_view bytes);
  void end_chunked(std::string_view trailers = "");
  void sleep_ms(int ms);
  // Closes the connection at once (a reset when `reset`).
  void close(bool reset = false);
  bool open() const { return !closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

using Handler = std::function<void(const ReceivedRequest&, ServerConnection&)>;

class HttpTestServer {
 public:
  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/", Reach reach = Reach::Address) const;
  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Completes TLS handshakes with a fresh self-signed certificate for
// 127.0.0.1, then answers every request with 200 "ok".
class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  std::uint16_t port() const { return port_; }
  std::size_t connection_count() const { return connections_.load(); }

 private:
  void accept_loop();
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
};

// tinyproxy on a free loopback port with a generated configuration; adds a
// Via header to what it forwards. `available()` is false when the binary is
// missing.
class TinyProxy {
 public:
  TinyProxy();
  ~TinyProxy();
  bool available() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
};

std::uint16_t free_loopback_port();

}  // namespace drelvo::test
