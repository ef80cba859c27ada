#include "providers/common/request_helpers.hpp"

#include <cstdlib>

#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::providers::common {

std::string strip_trailing_slash(std::string_view url) {
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string load_api_key(const std::optional<std::string>& explicit_key, std::string_view env_var,
                         std::string_view provider_label) {
  if (explicit_key && !explicit_key->empty()) return *explicit_key;
  const std::string name(env_var);
  if (const char* v = std::getenv(name.c_str()); v && !core::check_utf8(v)) return v;
  throw core::CoreError::invalid_argument("No API key found for " + std::string(provider_label) +
                                          ". Please provide it via the `api_key` parameter or set the `" + name +
                                          "` environment variable.");
}

void insert_user_agent(core::StringMap<std::string>& headers, std::string_view client_label) {
  headers.insert_or_assign("User-Agent", "tarven/" + std::string(client_label) + "/0.3.0");
}

std::string strip_audio_prefix(std::string_view media_type) {
  constexpr std::string_view kPrefix = "audio/";
  if (media_type.substr(0, kPrefix.size()) == kPrefix) media_type.remove_prefix(kPrefix.size());
  return std::string(media_type);
}

}  // namespace drelvo::providers::common
