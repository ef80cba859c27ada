// curl easy handles and their options: a handle kept between transfers
// with what it was last given (URL, limits, header list, method and body),
// so that a request sets only what differs; the pools of spare handles.
// Internal header: include it only from the transport's .cpp files.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/core_error.hpp"
#include "transport/request_building.hpp"
#include "transport/transfer.hpp"

namespace drelvo::transport {

// A pooled easy handle with what it was last given, so that a request sets
// only what differs from the previous one on the same handle. curl's
// callbacks and error text point at this record, which outlives the handle's
// transfers, so they are set once.
struct EasyHandle {
  CURL* easy = nullptr;
  // The transfer the handle runs, if any.
  Transfer* transfer = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // What CURLOPT_POSTFIELDS points into; kept until the next request.
  std::shared_ptr<const std::string> body;
  // Set up to send a body rather than as a plain GET.
  bool posts = false;
  // CURLOPT_CUSTOMREQUEST as last set; empty for none.
  std::string custom_method;
  std::string url;
  // `url` parsed once, so that curl does not parse the text again for every
  // transfer; null when the handle was given the text instead.
  CURLU* parsed_url = nullptr;
  std::optional<TransferLimits> limits;
  std::vector<std::pair<std::string, std::string>> header_source;
  curl_slist* header_list = nullptr;

  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (parsed_url) curl_url_cleanup(parsed_url);
  }

  // Points the handle at `to`: parsed once, with the flags curl itself uses
  // for a URL given as text. A URL that does not parse goes to curl as text,
  // which then fails the transfer with its own message. Throws CoreError
  // ApiCall when curl refuses the option.
  void set_url(const std::string& to);

  // An idle handle keeps a small body for the next request to replace, but
  // not an upload's worth of memory. False when curl refused to let go of
  // the body: the handle is then not to be used again.
  bool drop_large_body() noexcept;
  static constexpr std::size_t kKeptBody = 64 * 1024;
};

using EasyHandlePtr = std::unique_ptr<EasyHandle>;

// How an engine opens and closes the sockets of its connections, so that
// it knows every socket curl keeps (a connection keeps the functions of the
// handle that opened it).
struct SocketCallbacks {
  curl_opensocket_callback open = nullptr;
  curl_closesocket_callback close = nullptr;
  void* engine = nullptr;
};

// Spare handles, the most recently returned last.
class EasyHandlePool {
 public:
  // A spare handle last used for `url` (so that it holds that request's
  // options and header list), else the most recent one, else a new one
  // whose sockets `sockets` open and close. Throws CoreError ApiCall when
  // curl cannot make one.
  EasyHandlePtr take(std::string_view url, const SocketCallbacks& sockets);
  // Keeps `handle`, dropping the oldest spare when `keep` are kept already.
  void give_back(EasyHandlePtr handle, std::size_t keep);

 private:
  std::vector<EasyHandlePtr> spare_;
};

// The pool the process-wide engine's transfers share, whatever thread makes
// them. A forked child starts with an empty one: spare handles may still
// refer to connections of the parent's multi handle.
struct SharedEasyHandlePool {
  std::mutex mutex;
  EasyHandlePool pool;
};
SharedEasyHandlePool& shared_easy_handles();

// Sets `handle` up for `request` with `limits`, changing only what differs
// from its last request. Throws CoreError ApiCall when curl refuses.
void set_up_for(EasyHandle& handle, const PreparedRequest& request, const TransferLimits& limits,
                std::size_t& request_body_size);

// CoreError ApiCall for a set-up curl refused.
core::CoreError setup_error(std::string what);

}  // namespace drelvo::transport
