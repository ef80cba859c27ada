// The multipart/form-data writer of the upload, image-edit and
// transcription requests. It builds the body in memory and touches no
// network.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

}  // namespace drelvo::transport
