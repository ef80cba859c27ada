#include "transport/http_request.hpp"

#include "core/text/ascii.hpp"
#include "transport/url.hpp"

namespace drelvo::transport {

std::string_view method_log_name(HttpMethod m) {
  static constexpr std::string_view kNames[] = {"get", "post", "put", "delete", "patch"};
  return kNames[static_cast<std::size_t>(m)];
}

std::string_view method_wire_name(HttpMethod m) {
  static constexpr std::string_view kNames[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  return kNames[static_cast<std::size_t>(m)];
}

HttpRequestSpec clone_request_spec(const HttpRequestSpec& spec) { return spec; }

std::string host_for_log(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return "unknown";
  return core::ascii_lower(parts->host);
}

}  // namespace drelvo::transport
