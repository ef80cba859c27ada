#include "transport/multipart.hpp"

#include <chrono>
#include <cstdlib>

#include "core/model/core_error.hpp"
#include "core/text/utf8.hpp"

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

}  // namespace drelvo::transport
