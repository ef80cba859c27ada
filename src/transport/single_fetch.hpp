// One GET through an HTTP client made for this call alone: the client's
// default settings with the given overall limit, proxies from the
// environment only (not the stored proxy settings), and none of the
// logging, retries or recording of provider calls. For documents that
// are no provider call, such as the model catalogue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

namespace drelvo::transport {

struct FetchOutcome {
  enum class Stage : std::uint8_t {
    Done,   // a response: status and body
    Build,  // the client could not be built
    Send,   // the request could not be sent, or no response came in time
    Read,   // the body of a response could not be read
  };
  Stage stage = Stage::Done;
  std::uint16_t status = 0;
  // The whole body of a 2xx response; of any other, what the client keeps.
  std::string body;
  // The client's text when the stage is not Done.
  std::string failure;
};

boost::asio::awaitable<FetchOutcome> fetch_once(std::string url, std::uint64_t overall_timeout_ms);

}  // namespace drelvo::transport
