/*
 * Prepares the small pieces of a request that depend on settings: the base URL, the key, the
 * User-Agent and the name of an upload. The functions are independent of each other except that
 * naming an upload first reduces its media type to the bare, lower-case form that the extension
 * table is written in.
 */
#include "providers/common/request_helpers.hpp"

#include <cstdlib>
#include <utility>

#include "core/model/core_error.hpp"
#include "core/model/header_map.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace drelvo::providers::common {

std::string strip_trailing_slash(std::string_view url) {
  // One slash at most is removed: "/v1//" becomes "/v1/", and "/" becomes the empty string.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string load_api_key(const std::optional<std::string>& explicit_key, std::string_view env_var,
                         std::string_view provider_label) {
  // An explicit key that is empty counts as not given, so the environment is still consulted.
  if (explicit_key && !explicit_key->empty()) return *explicit_key;
  // `getenv` needs a null-terminated string, which a string_view does not promise; the copy also
  // serves the error text.
  const std::string name(env_var);
  // A value that fails the UTF-8 check is treated like an unset variable and ends in the error
  // below.
  if (const char* v = std::getenv(name.c_str()); v && !core::check_utf8(v)) return v;
  throw core::CoreError::invalid_argument("No API key found for " + std::string(provider_label) +
                                          ". Please provide it via the `api_key` parameter or set the `" + name +
                                          "` environment variable.");
}

void insert_user_agent(core::StringMap<std::string>& headers, std::string_view client_label) {
  core::put_header(headers, "User-Agent", "tarven/" + std::string(client_label) + "/0.3.0");
}

std::string media_type_essence(std::string_view media_type) {
  // Parameters are cut before trimming, since blanks may stand ahead of the ";". For " audio/webm
  // ;x" the cut leaves " audio/webm ", whose first and last non-blank positions are 1 and 10,
  // giving 10 characters.
  media_type = media_type.substr(0, media_type.find(';'));
  constexpr std::string_view kBlank = " \t";
  const auto first = media_type.find_first_not_of(kBlank);
  // Nothing is left for an empty or blank type, or for one that starts with ";".
  if (first == std::string_view::npos) return {};
  media_type = media_type.substr(first, media_type.find_last_not_of(kBlank) - first + 1);
  return core::ascii_lower(media_type);
}

namespace {

// Media type essence, extension. Audio: the formats the transcription
// services read (flac, mp3, mp4, mpeg, mpga, m4a, ogg, wav, webm), under the
// names browsers and recorders give them.
constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
    {"audio/flac", "flac"},   {"audio/x-flac", "flac"},     {"audio/mpeg", "mp3"},    {"audio/mp3", "mp3"},
    {"audio/mpeg3", "mp3"},   {"audio/x-mpeg-3", "mp3"},    {"audio/x-mp3", "mp3"},   {"audio/mpga", "mpga"},
    {"audio/mp4", "m4a"},     {"audio/m4a", "m4a"},         {"audio/x-m4a", "m4a"},   
    {"video/mp4", "mp4"},     {"video/mpeg", "mpeg"},       {"audio/ogg", "ogg"},     {"audio/opus", "ogg"},
    {"application/ogg", "ogg"}, {"audio/wav", "wav"},       {"audio/x-wav", "wav"},   {"audio/wave", "wav"},
    {"audio/vnd.wave", "wav"}, {"audio/webm", "webm"},      {"video/webm", "webm"},   {"image/png", "png"},
    {"image/jpeg", "jpg"},    {"image/jpg", "jpg"},         {"image/webp", "webp"},   {"image/gif", "gif"},
};

}  // namespace

std::string upload_filename(std::string_view stem, std::string_view media_type) {
  const std::string essence = media_type_essence(media_type);
  // The match is exact, so table entries must be lower case and without parameters; "Audio/MPEG;
  // x=1" still finds "audio/mpeg" and gets "mp3".
  for (const auto& [type, extension] : kExtensions) {
    if (type == essence) return std::string(stem) + "." + std::string(extension);
  }
  // Types outside the table use what follows the first slash: "application/pdf" gives "pdf". A
  // type without a slash is used whole, and "audio/" leaves the stem alone.
  const auto slash = essence.find('/');
  const std::string subtype = slash == std::string::npos ? essence : essence.substr(slash + 1);
  return subtype.empty() ? std::string(stem) : std::string(stem) + "." + subtype;
}

}  // namespace drelvo::providers::common
