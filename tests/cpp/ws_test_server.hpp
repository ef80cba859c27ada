// A scripted websocket server on 127.0.0.1 for tests. It accepts one
// connection on its own thread, reads the opening request and hands the
// connection to the test's script, whose calls all block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drelvo::test_support {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate (its own trust anchor) for the DNS name.
TestCertificate make_test_certificate(const std::string& dns_name);

class WsTestPeer {
 public:
  struct Message {
    enum class Kind { Text, Binary, Closed, Failed };
    Kind kind = Kind::Failed;
    std::string data;  // the message, or the error
    std::uint16_t close_code = 0;
    std::string close_reason;
  };

  virtual ~WsTestPeer() = default;

  const std::string& target() const { return target_; }
  // The name the client sent for SNI; empty without TLS or without a name.
  const std::string& server_name() const { return server_name_; }
  // Every value sent under `name` (ASCII case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;

  virtual void accept() = 0;
  virtual void refuse(unsigned status) = 0;
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  // One frame of a fragmented text message.
  virtual void send_fragment(const std::string& text, bool last) = 0;
  virtual void ping() = 0;
  // Sends a closing frame (without a status when `code` is absent) and waits
  // for the answer.
  virtual void close(std::optional<std::uint16_t> code, const std::string& reason) = 0;
  // Closes the TCP connection without a closing frame.
  virtual void drop() = 0;
  virtual Message read() = 0;
  virtual int pongs() const = 0;

 protected:
  std::string target_;
  std::string server_name_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// A gate a script waits at until the test opens it (or 30 seconds pass).
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class WsTestServer {
 public:
  using Script = std::function<void(WsTestPeer&)>;
  explicit WsTestServer(Script script, std::optional<TestCertificate> tls = std::nullopt);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& host = "127.0.0.1") const;
  // Blocks until the script has returned (or the connection failed before it
  // could run).
  void wait_done();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace drelvo::test_support
