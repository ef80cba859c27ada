// Small helpers that every service's settings and requests use: base-URL
// normalisation, the API key from an argument or the environment, the
// User-Agent header, and the file name an upload of a media type goes by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/string_map.hpp"

namespace drelvo::providers::common {

// Drops one trailing '/'.
std::string strip_trailing_slash(std::string_view url);

// The explicit key when not empty, else the environment variable's value;
// throws CoreError InvalidArgument naming both when neither is there.
std::string load_api_key(const std::optional<std::string>& explicit_key, std::string_view env_var,
                         std::string_view provider_label);

// Sets "User-Agent" to "tarven/{label}/0.3.0", replacing that exact key only.
void insert_user_agent(core::StringMap<std::string>& headers, std::string_view client_label);

// The media type without its parameters, trimmed, in lower case
// ("Audio/WebM; codecs=opus" gives "audio/webm").
std::string media_type_essence(std::string_view media_type);

// "{stem}.{extension}" for an upload: the extension the services know the
// media type by (audio/x-m4a gives m4a, image/jpeg jpg), else its subtype;
// the stem alone for an empty type. The services tell formats apart by it.
std::string upload_filename(std::string_view stem, std::string_view media_type);

}  // namespace drelvo::providers::common
