// The curl multi interface under Asio: an engine is one multi handle whose
// every call runs on one executor (a strand of the runtime, or a loop driven
// by a waiting caller), with curl's sockets and timer waited for through
// that executor's reactor. Internal header: include it only from the
// transport's .cpp files.
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

#include "transport/transfer.hpp"

namespace drelvo::transport {

namespace asio = boost::asio;

// Builds a transfer for one request, to be started on `engine`, with a
// handle from that engine's spares; throws CoreError ApiCall when curl
// refuses the set-up.
std::shared_ptr<Transfer> make_transfer(const PreparedRequest& request, const TransferOptions& options,
                                        CurlEngine& engine);

// Sets curl up for the process once; throws CoreError ApiCall when it
// cannot.
void ensure_curl_global();

class CurlEngine {
 public:
  // The process-wide engine, on the runtime; throws CoreError ApiCall when
  // curl cannot be set up.
  static CurlEngine& instance();
  // The engine of the loop the calling thread drives, or the process-wide
  // one.
  static CurlEngine& current();

  // Where an engine keeps its spare easy handles: in the process-wide pool,
  // which any thread may take from, or in its own, for an engine whose
  // transfers are all made on its executor's one thread.
  enum class Spares : std::uint8_t { Shared, Own };

  // An engine whose every curl call runs on `executor`, which runs one
  // handler at a time; curl's sockets and timer are waited for through the
  // executor's reactor. Throws CoreError ApiCall when curl cannot be set up.
  explicit CurlEngine(asio::any_io_executor executor, Spares spares = Spares::Shared);
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  void start(std::shared_ptr<Transfer> transfer);
  void stop(std::shared_ptr<Transfer> transfer);
  void resume(std::shared_ptr<Transfer> transfer);

  struct Impl;

 private:
  friend std::shared_ptr<Transfer> make_transfer(const PreparedRequest&, const TransferOptions&, CurlEngine&);
  // A spare handle, preferably one last used for `url`; null when curl
  // cannot make one.
  std::unique_ptr<EasyHandle> take_handle(std::string_view url);

  std::unique_ptr<Impl> impl_;
};

}  // namespace drelvo::transport
