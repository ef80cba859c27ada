// The input layout of the fuzz targets that feed a stream in pieces: the
// first byte's low four bits give the number of cuts, two bytes follow per
// cut (a little-endian offset into the body), and the rest is the body. Its
// upper four bits are left to the target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace drelvo::fuzz {

struct CutInput {
  std::uint8_t flags = 0;  // the first byte's upper four bits
  std::string_view body;
  std::vector<std::string_view> chunks;  // the body, cut
};

// `size` must be at least 1.
inline CutInput cut_input(const std::uint8_t* data, std::size_t size) {
  CutInput in;
  in.flags = data[0] >> 4;
  const std::size_t cuts = std::min<std::size_t>(data[0] & 0x0f, (size - 1) / 2);
  const std::size_t head = 1 + 2 * cuts;
  in.body = std::string_view(reinterpret_cast<const char*>(data) + head, size - head);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < cuts; ++i) {
    const std::size_t raw = data[1 + 2 * i] | (std::size_t{data[2 + 2 * i]} << 8);
    at.push_back(raw % (in.body.size() + 1));
  }
  std::sort(at.begin(), at.end());
  std::size_t from = 0;
  for (auto a : at) {
    in.chunks.push_back(in.body.substr(from, a - from));
    from = a;
  }
  in.chunks.push_back(in.body.substr(from));
  return in;
}

}  // namespace drelvo::fuzz
