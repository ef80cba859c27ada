// libFuzzer target: the SSE decoder must give the same events and errors
// however the bytes are cut into chunks, and never crash. The input's first
// byte says how many cuts follow (two bytes each, little-endian offsets);
// the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cut_input.hpp"
#include "support/memory_byte_source.hpp"
#include "transport/sse_decoder.hpp"

namespace {

using drelvo::transport::SseDecoder;
using drelvo::transport::SseError;
using drelvo::transport::SseEvent;

void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Everything the decoder hands out, as one comparable text.
std::string decode(const std::vector<std::string_view>& chunks, std::size_t max_frame, std::size_t* events_over) {
  std::deque<drelvo::transport::ByteStreamItem> items;
  for (auto c : chunks) items.emplace_back(std::string(c));
  SseDecoder decoder(drelvo::test::memory_stream(std::move(items)), max_frame);
  auto wakeup = drelvo::transport::make_wakeup();
  std::string out;
  for (;;) {
    auto item = decoder.poll_next(wakeup);
    // The memory source is always ready.
    if (!item) std::abort();
    if (std::holds_alternative<drelvo::transport::SseEnd>(*item)) break;
    if (const auto* e = std::get_if<SseEvent>(&*item)) {
      out += 'E';
      put(out, e->event.value_or("\xFF"));
      put(out, e->data);
      put(out, e->id.value_or("\xFF"));
      out += e->retry ? std::to_string(*e->retry) : "-";
      if (events_over && e->data.size() > max_frame) ++*events_over;
    } else {
      const auto& err = std::get<SseError>(*item);
      out += '!';
      put(out, err.display());
      put(out, err.frame);
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto in = drelvo::fuzz::cut_input(data, size);
  const std::string_view body = in.body;
  const auto& chunks = in.chunks;

  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));

  const std::string whole = decode({body}, SseDecoder::kMaxFrameSize, nullptr);
  if (decode(chunks, SseDecoder::kMaxFrameSize, nullptr) != whole) std::abort();
  if (decode(bytes, SseDecoder::kMaxFrameSize, nullptr) != whole) std::abort();

  // Under a small limit the outcome may depend on the cuts (a frame is
  // judged by what is buffered when its delimiter arrives), but no event may
  // ever be larger than the limit.
  std::size_t over = 0;
  decode(chunks, 16, &over);
  if (over != 0) std::abort();
  return 0;
}
