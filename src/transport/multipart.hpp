// Small request-building helpers shared by provider code: a
// multipart/form-data writer, base-URL normalisation, API keys from an
// argument or the environment, the User-Agent header, and the file
// extension of an audio media type. None of them touches the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/string_map.hpp"

namespace drelvo::transport {

struct MultipartForm {
  std::string boundary;
  std::string body;
};

// A form with the boundary "----formdata-drelvo-{nanoseconds since 1970}".
MultipartForm multipart_form_new();
// Throws CoreError InvalidArgument when a name holds '"', CR, LF or NUL; the
// form is then unchanged.
MultipartForm& multipart_add_text(MultipartForm& form, std::string_view name, std::string_view value);
MultipartForm& multipart_add_file(MultipartForm& form, std::string_view name, std::string_view filename,
                                  std::string_view media_type, std::string_view content);
// The body and its content type "multipart/form-data; boundary=...".
std::pair<std::string, std::string> multipart_finish(MultipartForm&& form);

// Drops one trailing '/'.
std::string strip_trailing_slash(std::string_view url);

// The explicit key when not empty, else the environment variable's value;
// throws CoreError InvalidArgument naming both when neither is there.
std::string load_api_key(const std::optional<std::string>& explicit_key, std::string_view env_var,
                         std::string_view provider_label);

// Sets "User-Agent" to "tarven/{label}/0.3.0", replacing that exact key only.
void insert_user_agent(core::StringMap<std::string>& headers, std::string_view client_label);

// "audio/wav" gives "wav"; anything else is returned whole.
std::string strip_audio_prefix(std::string_view media_type);

}  // namespace drelvo::transport
