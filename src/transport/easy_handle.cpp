/*
 * Hands out curl easy handles for reuse and brings each one to the state a request needs. A pool's
 * take returns a spare, or builds a handle with the shared options and with callback data pointing
 * at its own record. set_up_for then compares the request with what that record says curl was last
 * given, and sets what differs. curl keeps bare pointers to the body, the header list and the
 * parsed URL, so the record owns them while a transfer may read them. A refused option is thrown
 * as a CoreError, except in drop_large_body, which cannot throw and returns false.
 */
#include "transport/easy_handle.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/model/core_error.hpp"
#include "transport/curl_url_part.hpp"
#include "transport/process_once.hpp"

namespace drelvo::transport {
namespace {

// The lookup yields null for an option curl has no entry for; the message then carries the
// option's number in place of its name.
core::CoreError option_refused(CURLoption option, CURLcode rc) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return setup_error(std::string("curl refused the option ") + (known ? known->name : std::to_string(option)) + ": " +
                     curl_easy_strerror(rc));
}

// curl_easy_setopt, with curl's refusal thrown as CoreError ApiCall.
template <class Value>
void set_option(CURL* e, CURLoption option, Value value) {
  // curl_easy_setopt is variadic, so nothing converts `value` to the type curl reads. Numeric
  // options must arrive as long (or curl_off_t for the _LARGE ones), hence the 1L literals and
  // casts at the call sites.
  if (const CURLcode rc = curl_easy_setopt(e, option, value); rc != CURLE_OK) throw option_refused(option, rc);
}

// curl's receive buffer per transfer; larger buffers measured no faster on
// the answers services send, and every open stream holds one.
constexpr long kReceiveBuffer = 4 * 1024;

int on_sockopt(void*, curl_socket_t fd, curlsocktype purpose) {
  // Only sockets curl connects itself are tuned. The results of setsockopt are ignored on purpose
  // of the return value below: a system that refuses either option still gets its connection, with
  // the system's defaults.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = 3;
    unsigned user_timeout_ms = 30'000;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Data that stays unacknowledged for 30,000 ms makes the kernel close the connection, rather
    // than retransmit for many minutes.
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  }
  return CURL_SOCKOPT_OK;
}

// The options every transfer shares, set once when a handle is made; a
// pooled handle keeps them, so a request sets only its own.
void preset(CURL* e) {
  // Without this curl may use SIGALRM for name lookup timeouts, which does not work in a program
  // with several threads.
  set_option(e, CURLOPT_NOSIGNAL, 1L);
  set_option(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is handed back as an ordinary response, so headers meant for one host are not sent
  // on to another by curl.
  set_option(e, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(e, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set_option(e, CURLOPT_SOCKOPTFUNCTION, &on_sockopt);
  set_option(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes curl match the certificate's name against the host; VERIFYPEER alone checks just the
  // chain.
  set_option(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store is never loaded; every TLS context gets the
  // shared trusted store instead.
  set_option(e, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set_option(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set_option(e, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set_option(e, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set_option(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
  // Keeps a proxy's answer to CONNECT away from on_header, which would otherwise see those headers
  // ahead of the server's own.
  set_option(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set_option(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set_option(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
}

ProcessOnce<SharedEasyHandlePool> g_shared;

}  // namespace

core::CoreError setup_error(std::string what) {
  core::ApiCallError e;
  e.message = std::move(what);
  return core::CoreError::api_call(std::move(e));
}

// Returns the pool unlocked. Neither take nor give_back locks anything, so the caller must hold
// `mutex` while it uses `pool`.
SharedEasyHandlePool& shared_easy_handles() {
  return g_shared.get([] { return new SharedEasyHandlePool(); });
}

EasyHandlePtr EasyHandlePool::take(std::string_view url, const SocketCallbacks& sockets) {
  // Searches from the newest spare back. A spare keeps the socket callbacks it was built with, and
  // `sockets` is read only for a new handle, so every take from one pool should pass the same
  // ones.
  for (auto it = spare_.rbegin(); it != spare_.rend(); ++it) {
    if ((*it)->url != url) continue;
    EasyHandlePtr handle = std::move(*it);
    // erase needs a forward iterator, and base() points one element past the reverse one. With
    // spares A, B, C and `it` at B, next(it) is at A and its base() is B again.
    spare_.erase(std::next(it).base());
    return handle;
  }
  if (!spare_.empty()) {
    EasyHandlePtr handle = std::move(spare_.back());
    spare_.pop_back();
    return handle;
  }
  auto handle = std::make_unique<EasyHandle>();
  // Stored in the record at once, so that its destructor frees the curl handle if an option below
  // throws.
  CURL* e = handle->easy = curl_easy_init();
  if (!e) throw setup_error("curl could not create a transfer");
  preset(e);
  // The address given to curl is that of the heap record, which stays put when the owning pointer
  // moves in and out of the pool.
  set_option(e, CURLOPT_HEADERDATA, handle.get());
  set_option(e, CURLOPT_WRITEDATA, handle.get());
  set_option(e, CURLOPT_ERRORBUFFER, handle->error_buffer);
  set_option(e, CURLOPT_SSL_CTX_DATA, handle.get());
  set_option(e, CURLOPT_OPENSOCKETFUNCTION, sockets.open);
  set_option(e, CURLOPT_OPENSOCKETDATA, sockets.engine);
  set_option(e, CURLOPT_CLOSESOCKETFUNCTION, sockets.close);
  set_option(e, CURLOPT_CLOSESOCKETDATA, sockets.engine);
  return handle;
}

void EasyHandle::set_url(const std::string& to, bool parsed_before) {
  CURLU* parsed = parsed_before ? curl_url_of(to).release() : nullptr;
  // The handle forgets its URL until curl has taken the new one.
  url.clear();
  try {
    if (parsed) {
      set_option(easy, CURLOPT_CURLU, parsed);
    } else {
      // A URL set through CURLOPT_CURLU takes precedence over CURLOPT_URL, so the one from an
      // earlier request must be cleared or the new text would be ignored.
      set_option(easy, CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
      set_option(easy, CURLOPT_URL, to.c_str());
    }
  } catch (...) {
    if (parsed) curl_url_cleanup(parsed);
    throw;
  }
  // Freed only after curl has accepted the replacement: curl stores the pointer, not a copy, and
  // after a refusal would still hold the old one.
  if (parsed_url) curl_url_cleanup(parsed_url);
  parsed_url = parsed;
  url = to;
}

bool EasyHandle::drop_large_body() noexcept {
  // A body of exactly 64 KiB is still kept; one byte more is dropped.
  if (!body || body->size() <= kKeptBody) return true;
  if (curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) != CURLE_OK)
    return false;
  // Released only after curl has let go of its pointer into the string. Clearing `posts` tells
  // set_up_for that the handle is back to a plain GET.
  body.reset();
  posts = false;
  return true;
}


void EasyHandlePool::give_back(EasyHandlePtr handle, std::size_t keep) {
  if (spare_.size() >= keep) spare_.erase(spare_.begin());
  spare_.push_back(std::move(handle));
}

void set_up_for(EasyHandle& handle, const PreparedRequest& request, const TransferLimits& limits,
                std::size_t& request_body_size) {
  CURL* e = handle.easy;
  if (handle.url != request.url) handle.set_url(request.url, request.url_parts().has_value());
  // A new handle has no limits stored, so its first request always sets the whole group.
  if (handle.limits != limits) {
    set_option(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    set_option(e, CURLOPT_TIMEOUT_MS, limits.overall_timeout_ms);
    set_option(e, CURLOPT_MAXAGE_CONN, limits.idle_timeout_s);
    set_option(e, CURLOPT_TCP_KEEPALIVE, limits.keepalive_s > 0 ? 1L : 0L);
    if (limits.keepalive_s > 0) {
      set_option(e, CURLOPT_TCP_KEEPIDLE, limits.keepalive_s);
      set_option(e, CURLOPT_TCP_KEEPINTVL, 15L);
    }
    // The proxy was chosen for this URL already: curl neither reads the
    // variables nor matches a list of its own.
    set_option(e, CURLOPT_PROXY, limits.proxy ? limits.proxy->c_str() : "");
    // "*" exempts every host from proxying, so a request without a chosen proxy connects directly.
    set_option(e, CURLOPT_NOPROXY, limits.proxy ? "" : "*");
    handle.limits = limits;
  }

  // The list is built again only when the headers differ from the ones it
  // was built from (a signature or a date changes it on every call).
  const WireHeaders& headers = request.headers();
  // A null list forces a build even when the request has no headers, since the entries added at
  // the end are needed then too.
  if (!handle.header_list || handle.header_source != headers) {
    if (handle.header_list) {
      // Detached before it is freed, as curl holds only the pointer. With the record emptied as
      // well, a failure during the rebuild leaves nothing stale for the next request to match.
      set_option(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_slist_free_all(handle.header_list);
      handle.header_list = nullptr;
      handle.header_source.clear();
    }
    bool has_content_type = false;
    bool has_expect = false;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    std::string line;
    auto append = [&](const std::string& text) {
      curl_slist* next = curl_slist_append(list.get(), text.c_str());
      if (!next) throw setup_error("curl could not store a request header");
      // Append returns the head of the list, which after the first entry is the same pointer
      // `list` already owns. Without the release, reset would free the list it is about to keep.
      // On failure `list` still owns the earlier entries and frees them.
      static_cast<void>(list.release());
      list.reset(next);
    };
    for (const auto& [name, value] : headers) {
      if (name == "content-type") has_content_type = true;
      if (name == "expect") has_expect = true;
      // "name:" alone would remove the header; "name;" sends it empty.
      line.assign(name);
      // A header x-a with the value 1 becomes "x-a: 1"; with no value it becomes "x-a;".
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      append(line);
    }
    // A name with nothing after the colon stops curl from adding its own header: here the Expect:
    // 100-continue it may send with larger bodies, and below the form content type it gives every
    // POST.
    if (!has_expect) append("Expect:");
    if (!has_content_type) append("Content-Type:");
    set_option(e, CURLOPT_HTTPHEADER, list.get());
    // The record takes the list over once curl has accepted it; until then `list` frees it on a
    // throw.
    handle.header_list = list.release();
    handle.header_source = headers;
  }

  // The method and body are set from what the handle last sent.
  std::string_view custom;
  if (request.body) {
    handle.body = request.body.shared();
    request_body_size = handle.body->size();
    // The explicit size lets the body contain zero bytes, and replaces the size left by the
    // previous request.
    set_option(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(handle.body->size()));
    set_option(e, CURLOPT_POSTFIELDS, handle.body->data());
    handle.posts = true;
    // POSTFIELDS makes curl prepare a POST; for another method only the word in the request line
    // is replaced.
    if (request.method != HttpMethod::Post) custom = method_wire_name(request.method);
  } else if (request.method == HttpMethod::Post) {
    // The size must be reset too, or curl would read as many bytes as the previous body had.
    set_option(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set_option(e, CURLOPT_POSTFIELDS, "");
    handle.body.reset();
    handle.posts = true;
  } else {
    // Skipped when the handle is already a plain GET, so repeated GETs set nothing here.
    if (handle.posts) {
      set_option(e, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      set_option(e, CURLOPT_HTTPGET, 1L);
      handle.body.reset();
      handle.posts = false;
    }
    if (request.method != HttpMethod::Get) custom = method_wire_name(request.method);
  }
  // A plain GET or POST leaves `custom` empty, so after a request with a custom method this
  // differs and null gives curl back its own method word.
  if (custom != handle.custom_method) {
    handle.custom_method = custom;
    set_option(e, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : handle.custom_method.c_str());
  }
}

}  // namespace drelvo::transport
