#include "transport/easy_handle.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/model/core_error.hpp"
#include "transport/process_once.hpp"

namespace drelvo::transport {
namespace {

// curl's receive buffer per transfer; larger buffers measured no faster on
// the answers services send, and every open stream holds one.
constexpr long kReceiveBuffer = 4 * 1024;

int on_sockopt(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = 3;
    unsigned user_timeout_ms = 30'000;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  }
  return CURL_SOCKOPT_OK;
}

// The options every transfer shares, set once when a handle is made; a
// pooled handle keeps them, so a request sets only its own.
void preset(CURL* e) {
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_sockopt);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store is never loaded; every TLS context gets the
  // shared trusted store instead.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
}

ProcessOnce<SharedEasyHandlePool> g_shared;

}  // namespace

core::CoreError setup_error(std::string what) {
  core::ApiCallError e;
  e.message = std::move(what);
  return core::CoreError::api_call(std::move(e));
}

SharedEasyHandlePool& shared_easy_handles() {
  return g_shared.get([] { return new SharedEasyHandlePool(); });
}

EasyHandlePtr EasyHandlePool::take(std::string_view url, curl_closesocket_callback close, void* close_data) {
  for (auto it = spare_.rbegin(); it != spare_.rend(); ++it) {
    if ((*it)->url != url) continue;
    EasyHandlePtr handle = std::move(*it);
    spare_.erase(std::next(it).base());
    return handle;
  }
  if (!spare_.empty()) {
    EasyHandlePtr handle = std::move(spare_.back());
    spare_.pop_back();
    return handle;
  }
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  preset(e);
  auto handle = std::make_unique<EasyHandle>();
  handle->easy = e;
  curl_easy_setopt(e, CURLOPT_HEADERDATA, handle.get());
  curl_easy_setopt(e, CURLOPT_WRITEDATA, handle.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, handle->error_buffer);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, handle.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, close);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, close_data);
  return handle;
}


void EasyHandlePool::give_back(EasyHandlePtr handle, std::size_t keep) {
  if (spare_.size() >= keep) spare_.erase(spare_.begin());
  spare_.push_back(std::move(handle));
}

void set_up_for(EasyHandle& handle, const PreparedRequest& request, const TransferLimits& limits,
                std::size_t& request_body_size) {
  CURL* e = handle.easy;
  if (handle.url != request.url) handle.set_url(request.url);
  if (handle.limits != limits) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.overall_timeout_ms);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, limits.idle_timeout_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, limits.keepalive_s > 0 ? 1L : 0L);
    if (limits.keepalive_s > 0) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, limits.keepalive_s);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
    }
    // The proxy was chosen for this URL already: curl neither reads the
    // variables nor matches a list of its own.
    curl_easy_setopt(e, CURLOPT_PROXY, limits.proxy ? limits.proxy->c_str() : "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, limits.proxy ? "" : "*");
    handle.limits = limits;
  }

  // The list is built again only when the headers differ from the ones it
  // was built from (a signature or a date changes it on every call).
  const WireHeaders& headers = request.headers();
  if (!handle.header_list || handle.header_source != headers) {
    if (handle.header_list) {
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
      curl_slist_free_all(handle.header_list);
      handle.header_list = nullptr;
      handle.header_source.clear();
    }
    bool has_content_type = false;
    bool has_expect = false;
    curl_slist* list = nullptr;
    std::string line;
    auto append = [&](const std::string& text) {
      curl_slist* next = curl_slist_append(list, text.c_str());
      if (!next) {
        curl_slist_free_all(list);
        throw setup_error("curl could not store a request header");
      }
      list = next;
    };
    for (const auto& [name, value] : headers) {
      if (name == "content-type") has_content_type = true;
      if (name == "expect") has_expect = true;
      // "name:" alone would remove the header; "name;" sends it empty.
      line.assign(name);
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      append(line);
    }
    if (!has_expect) append("Expect:");
    if (!has_content_type) append("Content-Type:");
    handle.header_list = list;
    handle.header_source = headers;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  }

  // The method and body are set from what the handle last sent.
  std::string_view custom;
  if (request.body) {
    handle.body = request.body.shared();
    request_body_size = handle.body->size();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(handle.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, handle.body->data());
    handle.posts = true;
    if (request.method != HttpMethod::Post) custom = method_wire_name(request.method);
  } else if (request.method == HttpMethod::Post) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    handle.body.reset();
    handle.posts = true;
  } else {
    if (handle.posts) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      handle.body.reset();
      handle.posts = false;
    }
    if (request.method != HttpMethod::Get) custom = method_wire_name(request.method);
  }
  if (custom != handle.custom_method) {
    handle.custom_method = custom;
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : handle.custom_method.c_str());
  }
}

}  // namespace drelvo::transport
