#include "http_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace drelvo::test {
namespace {

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("test server cannot listen");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads one request; false when the peer closed or sent garbage.
bool read_request(int fd, std::string& buffer, ReceivedRequest& out) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buffer.append(tmp, static_cast<std::size_t>(n));
  }
  std::string head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  auto line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = next + 2;
  }
  std::size_t length = 0;
  if (auto cl = out.header("content-length"); !cl.empty()) length = std::stoul(cl);
  while (buffer.size() < length) {
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buffer.append(tmp, static_cast<std::size_t>(n));
  }
  out.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string head_text(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out;
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (lower_equal(n, name)) return v;
  return {};
}

std::size_t ReceivedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers)
    if (lower_equal(n, name)) ++count;
  return count;
}

void ServerConnection::write(std::string_view bytes) {
  while (!closed_ && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ServerConnection::respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body) {
  std::string out = head_text(status, headers);
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  write(out);
}

void ServerConnection::start_chunked(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  write(head_text(status, headers) + "Transfer-Encoding: chunked\r\n\r\n");
}

void ServerConnection::chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string out = size;
  out += bytes;
  out += "\r\n";
  write(out);
}

void ServerConnection::end_chunked(std::string_view trailers) {
  std::string out = "0\r\n";
  out += trailers;
  out += "\r\n";
  write(out);
}

void ServerConnection::sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ServerConnection::close(bool reset) {
  if (closed_) return;
  if (reset) {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::shutdown(fd_, SHUT_RDWR);
  closed_ = true;
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

std::string HttpTestServer::url(std::string_view path, Reach reach) const {
  return "http://" + loopback_host(reach) + ":" + std::to_string(port_) + std::string(path);
}

std::string loopback_name(std::string* why) {
  std::string name;
  if (const char* given = std::getenv("DRELVO_TEST_HOST_NAME"); given && *given) {
    name = given;
  } else {
    char own[256] = {};
    if (::gethostname(own, sizeof own - 1) != 0 || !own[0]) {
      if (why) *why = "this machine has no host name";
      return "";
    }
    name = own;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    if (why) *why = "the host name " + name + " does not resolve (" + gai_strerror(rc) + "); run the tests through scripts/test, which gives them a name of their own where it can";
    return "";
  }
  bool loopback_only = true;
  bool has_127_0_0_1 = false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      has_127_0_0_1 = has_127_0_0_1 || addr == INADDR_LOOPBACK;
      loopback_only = loopback_only && (addr >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      loopback_only = loopback_only && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    }
  }
  ::freeaddrinfo(found);
  if (!has_127_0_0_1 || !loopback_only) {
    if (why) *why = "the host name " + name + " does not resolve to 127.0.0.1 alone; run the tests through scripts/test, which gives them a name of their own where it can";
    return "";
  }
  return name;
}

std::string loopback_host(Reach reach) {
  if (reach == Reach::Address) return "127.0.0.1";
  return loopback_name();
}

bool reach_available(Reach reach, std::string& why) { return reach == Reach::Address || !loopback_name(&why).empty(); }

std::string reach_label(Reach reach) { return reach == Reach::Address ? "Address" : "Name"; }

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  std::string buffer;
  ServerConnection conn(fd);
  while (!stopping_ && conn.open()) {
    ReceivedRequest req;
    if (!read_request(fd, buffer, req)) break;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    handler_(req, conn);
    if (lower_equal(req.header("connection"), "close")) break;
  }
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

// --- TLS ---------------------------------------------------------------------------

struct TlsTestServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

TlsTestServer::TlsTestServer() : tls_(std::make_unique<Tls>()) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls_->ctx, cert);
  SSL_CTX_use_PrivateKey(tls_->ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
}

void TlsTestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    ++connections_;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      if (SSL_read(ssl, buf, sizeof buf) > 0) {
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, reply, sizeof reply - 1);
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }
}

// --- tinyproxy -----------------------------------------------------------------------

std::uint16_t free_loopback_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

TinyProxy::TinyProxy() {
  const char* candidates[] = {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"};
  const char* binary = nullptr;
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) binary = c;
  if (!binary) return;
  char tmpl[] = "/tmp/drelvo-tinyproxy-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  port_ = free_loopback_port();
  const std::string conf = dir_ + "/tinyproxy.conf";
  {
    std::ofstream out(conf);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n"
        << "LogLevel Critical\nLogFile \"" << dir_ << "/tinyproxy.log\"\n";
  }
  std::string c_flag = "-c";
  std::string d_flag = "-d";
  char* argv[] = {const_cast<char*>(binary), d_flag.data(), c_flag.data(), const_cast<char*>(conf.c_str()), nullptr};
  // Its output must not hold the test's own pipes open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, binary, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // Ready once it accepts connections.
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::remove((dir_ + "/tinyproxy.conf").c_str());
    std::remove((dir_ + "/tinyproxy.log").c_str());
    ::rmdir(dir_.c_str());
  }
}

}  // namespace drelvo::test
