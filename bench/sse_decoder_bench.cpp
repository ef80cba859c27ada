// Decoding throughput over a stream of 200-byte frames, delivered in chunks
// the size curl hands out; each chunk is copied once, as from curl's buffer.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "transport/sse_decoder.hpp"

using namespace drelvo;

namespace {

// Has an item ready at each poll, so it ignores the wakeup and never returns an empty optional. It
// keeps only a reference to the text, which must outlive it.
class ChunkSource : public transport::ByteSource {
 public:
  ChunkSource(const std::string& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  std::optional<transport::ByteStreamItem> poll_next(const transport::WakeupPtr&) override {
    if (pos_ >= data_.size()) return transport::ByteStreamItem{transport::StreamEnd{}};
    // The last chunk is cut to what is left: 16,777,200 bytes in 16,384-byte chunks end with one
    // of 16,368.
    auto n = std::min(chunk_, data_.size() - pos_);
    std::string bytes(data_.data() + pos_, n);
    pos_ += n;
    return transport::ByteStreamItem{std::move(bytes)};
  }

 private:
  const std::string& data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

std::string frames(std::size_t total) {
  // "data: " + JSON padded to 192 bytes + "\n\n" = 200 bytes.
  std::string frame = "data: {\"id\":\"chatcmpl-1\",\"choices\":[{\"delta\":{\"content\":\"";
  while (frame.size() < 200 - 2 - 5) frame += 'x';
  // The padding stops at 193 bytes; these five and the two newlines make exactly 200.
  frame += "\"}}]}";
  frame += "\n\n";
  std::string out;
  while (out.size() + frame.size() <= total) out += frame;
  return out;
}

void BM_SseDecoder(benchmark::State& state) {
  static const std::string data = frames(16 << 20);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  auto wakeup = transport::make_wakeup();
  std::size_t events = 0;
  for (auto _ : state) {
    transport::SseDecoder decoder(transport::ResponseByteStream(std::make_unique<ChunkSource>(data, chunk)));
    for (;;) {
      auto item = decoder.poll_next(wakeup);
      // Reading the optional unchecked relies on ChunkSource never leaving the decoder to wait.
      if (std::holds_alternative<transport::SseEnd>(*item)) break;
      benchmark::DoNotOptimize(item);
      ++events;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
// Neither size is a multiple of 200, so frames straddle chunks: the first 1,024 bytes hold five
// whole frames and 24 bytes of the sixth.
BENCHMARK(BM_SseDecoder)->Arg(16 * 1024)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
