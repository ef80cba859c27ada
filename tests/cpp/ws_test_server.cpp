#include "ws_test_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace drelvo::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

template <class Stream>
class Peer final : public WsTestPeer {
 public:
  template <class... Args>
  explicit Peer(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  void note_server_name() {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      if (const char* name = SSL_get_servername(ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
        server_name_ = name;
      }
    }
  }
  websocket::stream<Stream>& ws() { return ws_; }

  void read_request() {
    http::read(ws_.next_layer(), buffer_, request_);
    target_ = std::string(request_.target());
    for (const auto& field : request_) headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }

  void accept() override {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    ws_.accept(request_);
  }

  void refuse(unsigned status) override {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::connection, "close");
    res.body() = "no";
    res.prepare_payload();
    http::write(ws_.next_layer(), res);
    drop();
  }

  void send_text(const std::string& text) override {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  void send_binary(const std::string& bytes) override {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }

  void send_fragment(const std::string& text, bool last) override {
    ws_.text(true);
    ws_.write_some(last, asio::buffer(text));
  }

  void ping() override { ws_.ping({}); }

  void close(std::optional<std::uint16_t> code, const std::string& reason) override {
    websocket::close_reason cr;
    if (code) cr = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
    ws_.close(cr);
  }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  Message read() override {
    Message m;
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    if (ec == websocket::error::closed) {
      m.kind = Message::Kind::Closed;
      m.close_code = ws_.reason().code;
      m.close_reason = std::string(ws_.reason().reason.c_str());
    } else if (ec) {
      m.data = ec.message();
    } else {
      m.kind = ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary;
      m.data = beast::buffers_to_string(buffer.data());
    }
    return m;
  }

  int pongs() const override { return pongs_; }

 private:
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  int pongs_ = 0;
};

}  // namespace

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

void Gate::wait() {
  // Bounded, so that a test that fails before opening it still ends.
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
}

std::vector<std::string> WsTestPeer::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers_) {
    if (same_name(n, name)) values.push_back(v);
  }
  return values;
}

TestCertificate make_test_certificate(const std::string& dns_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::string san = "DNS:" + dns_name;
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());

  TestCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.cert_pem = bio_text(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(bio);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

struct WsTestServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  bool tls = false;
  std::atomic<int> connection_fd{-1};
  std::promise<void> done;
  std::shared_future<void> done_future = done.get_future().share();
  std::thread thread;
};

WsTestServer::WsTestServer(Script script, std::optional<TestCertificate> tls) : state_(std::make_shared<State>()) {
  state_->tls = tls.has_value();
  auto& acceptor = state_->acceptor;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen();
  state_->thread = std::thread([state = state_, script = std::move(script), tls = std::move(tls)] {
    try {
      tcp::socket socket(state->io);
      state->acceptor.accept(socket);
      state->connection_fd = socket.native_handle();
      if (tls) {
        ssl::context context(ssl::context::tls_server);
        context.use_certificate_chain(asio::buffer(tls->cert_pem));
        context.use_private_key(asio::buffer(tls->key_pem), ssl::context::pem);
        Peer<ssl::stream<tcp::socket>> peer(std::move(socket), context);
        peer.ws().next_layer().handshake(ssl::stream_base::server);
        peer.note_server_name();
        peer.read_request();
        script(peer);
      } else {
        Peer<tcp::socket> peer(std::move(socket));
        peer.read_request();
        script(peer);
      }
    } catch (const std::exception&) {
      // The client went away or refused us; the test looks at its own side.
    }
    state->done.set_value();
  });
}

WsTestServer::~WsTestServer() {
  // Unblocks an accept or a read the script still waits in.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (int fd = state_->connection_fd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  state_->thread.join();
}

std::uint16_t WsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WsTestServer::url(const std::string& host) const {
  return (state_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + "/live?lang=en";
}

void WsTestServer::wait_done() { state_->done_future.wait(); }

}  // namespace drelvo::test_support
