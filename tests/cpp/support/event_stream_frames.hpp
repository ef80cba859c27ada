// AWS event-stream frames built with correct checksums, for the tests of
// the decoder and of the readers above it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/crc32.hpp"
#include "transport/event_stream_decoder.hpp"

namespace drelvo::test {

inline void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}
inline void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// One header as it lies in the block: name length, name, type, value bytes.
inline std::string header(std::string_view name, std::uint8_t type, std::string_view value_bytes) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  out += static_cast<char>(type);
  out += value_bytes;
  return out;
}
inline std::string str_header(std::string_view name, std::string_view value) {
  std::string v;
  put16(v, static_cast<std::uint16_t>(value.size()));
  return header(name, 7, v + std::string(value));
}

// A frame with correct checksums around `headers` and `payload`.
inline std::string frame(const std::string& headers, std::string_view payload) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(16 + headers.size() + payload.size()));
  put32(out, static_cast<std::uint32_t>(headers.size()));
  put32(out, transport::crc32_ieee(std::string_view(out).substr(0, 8)));
  out += headers;
  out += payload;
  put32(out, transport::crc32_ieee(out));
  return out;
}

inline std::string event(std::string_view type, std::string_view payload) {
  return frame(str_header(":event-type", type) + str_header(":content-type", "application/json") +
                   str_header(":message-type", "event"),
               payload);
}

inline std::string exception_frame(std::string_view type, std::string_view payload) {
  return frame(str_header(":exception-type", type) + str_header(":content-type", "application/json") +
                   str_header(":message-type", "exception"),
               payload);
}

}  // namespace drelvo::test
