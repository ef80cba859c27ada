#include "transport/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace drelvo::transport {

std::uint32_t crc32_ieee(std::string_view bytes, std::uint32_t crc) {
  uLong state = crc;
  const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t n = bytes.size();
  // zlib counts in uInt: longer text goes in pieces.
  do {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
    state = ::crc32(state, p, piece);
    p += piece;
    n -= piece;
  } while (n > 0);
  return static_cast<std::uint32_t>(state);
}

}  // namespace drelvo::transport
