/*
 * Turns bytes into URL-safe text: one routine appends escaped bytes to a string, and the component
 * and path forms both build their result through it.
 */
#include "providers/common/percent_encode.hpp"

namespace drelvo::providers::common {

std::string percent_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text);
  return out;
}

void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and the shift
    // below would index outside kHex; byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

std::optional<std::string> percent_encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (true) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    // An empty path, a leading or trailing slash and a doubled slash each yield an empty segment,
    // so "a//b" and "a/" give nothing.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    append_percent_encoded(out, segment);
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace drelvo::providers::common
