// Decoding throughput of the AWS event-stream framing over ~200-byte frames
// delivered in 16 KiB reads and its CRC-32 (zlib's) alone, and the
// cost of signing one Converse request (target 10 µs) beside the SHA-256
// work no signer can skip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/common/digest.hpp"
#include "providers/aws/sigv4.hpp"
#include "transport/crc32.hpp"
#include "transport/event_stream_decoder.hpp"

using namespace drelvo;

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

std::string str_header(std::string_view name, std::string_view value) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  out += '\x07';
  out += static_cast<char>(value.size() >> 8);
  out += static_cast<char>(value.size() & 0xff);
  out += value;
  return out;
}

// contentBlockDelta events as the service sends them, ~200 bytes each.
std::string frames(std::size_t total) {
  const auto headers = str_header(":event-type", "contentBlockDelta") +
                       str_header(":content-type", "application/json") + str_header(":message-type", "event");
  std::string payload = R"({"contentBlockIndex":0,"delta":{"text":"Hello there"},"p":")";
  while (16 + headers.size() + payload.size() + 2 < 200) payload += 'a';
  payload += "\"}";
  std::string frame;
  put32(frame, static_cast<std::uint32_t>(16 + headers.size() + payload.size()));
  put32(frame, static_cast<std::uint32_t>(headers.size()));
  put32(frame, transport::crc32_ieee(frame));
  frame += headers;
  frame += payload;
  put32(frame, transport::crc32_ieee(frame));
  std::string out;
  while (out.size() + frame.size() <= total) out += frame;
  return out;
}

void BM_EventStreamDecoder(benchmark::State& state) {
  static const std::string data = frames(16 << 20);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t count = 0;
  for (auto _ : state) {
    transport::EventStreamDecoder decoder;
    transport::EventStreamFrameView frame;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      decoder.feed(std::string_view(data).substr(at, chunk));
      while (decoder.next(frame) == transport::EventStreamDecoder::Status::Frame) {
        benchmark::DoNotOptimize(frame.payload.data());
        ++count;
      }
    }
    if (decoder.finish()) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventStreamDecoder)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

void BM_SigV4SignConverse(benchmark::State& state) {
  const providers::aws::SigV4Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                               "us-east-1", {}};
  const std::string url =
      "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1%3A0/converse";
  const std::string body(1024, 'x');
  const providers::aws::HeaderList extra{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto headers = providers::aws::sigv4_sign_request(creds, "bedrock", "POST", url, body, extra, now);
    benchmark::DoNotOptimize(headers);
  }
}
BENCHMARK(BM_SigV4SignConverse)->Unit(benchmark::kMicrosecond);

// The CRC-32 of one frame's checked bytes.
void BM_Crc32Frame(benchmark::State& state) {
  const std::string bytes(184, 'a');
  for (auto _ : state) {
    std::uint32_t crc = transport::crc32_ieee(bytes);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc32Frame);

// The hashing a Converse signature cannot avoid, as the floor under the
// signing figure: the 1 KiB body, a canonical request of the size signed
// above, the secret's digest the key cache is found by, and the HMAC of
// the string to sign with a prepared key.
void BM_SigV4HashFloor(benchmark::State& state) {
  const std::string body(1024, 'x');
  const std::string canonical(400, 'c');
  const std::string to_sign(140, 's');
  const std::string secret(40, 'z');
  const core::HmacSha256Key key(std::string(32, 'k'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::sha256_digest(body));
    benchmark::DoNotOptimize(core::sha256_digest(canonical));
    benchmark::DoNotOptimize(core::sha256_digest(secret));
    benchmark::DoNotOptimize(key.sign(to_sign));
  }
}
BENCHMARK(BM_SigV4HashFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
