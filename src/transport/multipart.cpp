#include "transport/multipart.hpp"

#include <chrono>

#include "core/model/core_error.hpp"

namespace drelvo::transport {
namespace {

void check_part_text(std::string_view text, std::string_view what) {
  for (char c : text) {
    if (c == '\0' || c == '\n' || c == '\r' || c == '"') {
      throw core::CoreError::invalid_argument("invalid multipart " + std::string(what) +
                                              ": must not contain '\"', CR, LF or NUL");
    }
  }
}

}  // namespace

MultipartForm multipart_form_new() {
  using namespace std::chrono;
  // Before 1970 or past what 64 bits of nanoseconds hold, the count is 0.
  const auto since = system_clock::now().time_since_epoch();
  long long ns = 0;
  if (since.count() >= 0 && duration_cast<seconds>(since).count() < 9'223'372'036LL) ns = duration_cast<nanoseconds>(since).count();
  return MultipartForm{"----formdata-drelvo-" + std::to_string(ns), {}};
}

MultipartForm& multipart_add_text(MultipartForm& form, std::string_view name, std::string_view value) {
  check_part_text(name, "name");
  auto& b = form.body;
  b += "--";
  b += form.boundary;
  b += "\r\nContent-Disposition: form-data; name=\"";
  b += name;
  b += "\"\r\n\r\n";
  b += value;
  b += "\r\n";
  return form;
}

MultipartForm& multipart_add_file(MultipartForm& form, std::string_view name, std::string_view filename,
                                  std::string_view media_type, std::string_view content) {
  check_part_text(name, "name");
  check_part_text(filename, "filename");
  check_part_text(media_type, "media_type");
  auto& b = form.body;
  b.reserve(b.size() + content.size() + 256);
  b += "--";
  b += form.boundary;
  b += "\r\nContent-Disposition: form-data; name=\"";
  b += name;
  b += "\"; filename=\"";
  b += filename;
  b += "\"\r\nContent-Type: ";
  b += media_type;
  b += "\r\n\r\n";
  b += content;
  b += "\r\n";
  return form;
}

std::pair<std::string, std::string> multipart_finish(MultipartForm&& form) {
  form.body += "--" + form.boundary + "--\r\n";
  return {std::move(form.body), "multipart/form-data; boundary=" + form.boundary};
}

}  // namespace drelvo::transport
