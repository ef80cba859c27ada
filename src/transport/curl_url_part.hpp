// A URL held by curl's URL API, and one of its parts as text.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace drelvo::transport {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Nothing when curl has no such part or cannot give it.
inline std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// `url` held by curl, read by curl's parser as `parse_url` reads it (the
// same flags: any scheme, none guessed); null when curl refuses it.
CurlUrlHandle curl_url_of(std::string_view url);

}  // namespace drelvo::transport
