// libFuzzer target: any bytes, fed whole or in chunks whose sizes the input
// chooses, give the same frames and the same error, without crashing or
// reading outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/event_stream_decoder.hpp"

namespace {

using drelvo::transport::EventStreamDecoder;
using drelvo::transport::EventStreamFrameView;

struct Result {
  std::vector<std::string> frames;
  std::optional<drelvo::transport::EventStreamError::Kind> error;
};

Result decode(std::string_view bytes, std::string_view chunk_sizes) {
  EventStreamDecoder d;
  Result out;
  auto drain = [&] {
    EventStreamFrameView f;
    while (d.next(f) == EventStreamDecoder::Status::Frame) {
      std::string flat;
      for (auto [n, v] : *f.headers) {
        flat.append(n);
        flat += '=';
        flat.append(v);
        flat += '\n';
      }
      flat.append(f.payload);
      out.frames.push_back(std::move(flat));
    }
  };
  std::size_t i = 0;
  while (!bytes.empty()) {
    std::size_t n = chunk_sizes.empty() ? bytes.size() : 1 + static_cast<unsigned char>(chunk_sizes[i++ % chunk_sizes.size()]);
    n = std::min(n, bytes.size());
    d.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    drain();
  }
  if (auto e = d.finish()) out.error = e->kind;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says how many of the following bytes choose chunk sizes.
  const std::size_t k = std::min<std::size_t>(data[0] % 8, size - 1);
  const std::string_view sizes(reinterpret_cast<const char*>(data + 1), k);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + k), size - 1 - k);
  const auto whole = decode(bytes, {});
  const auto chunked = decode(bytes, sizes);
  if (whole.frames != chunked.frames || whole.error != chunked.error) std::abort();
  return 0;
}
