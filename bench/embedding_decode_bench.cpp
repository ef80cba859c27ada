// Reading an OpenAI embeddings answer of 1,000 vectors of 1,536 floats sent
// as base64 (about 8 MB): the answer parsed and every vector decoded, and
// the result written as the JSON text that Python receives.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/common/base64.hpp"
#include "core/media/media_results.hpp"
#include "providers/openai/embedding_model.hpp"

using namespace drelvo;

namespace {

// The fixed seed repeats the same values on each run with a given standard library. One vector is
// 1,536 * 4 = 6,144 bytes, a multiple of three, hence 8,192 base64 characters with no padding.
std::string embeddings_answer() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-0.2f, 0.2f);
  std::string body = R"({"object":"list","data":[)";
  std::vector<std::uint8_t> bytes(1536 * 4);
  for (int i = 0; i < 1000; ++i) {
    for (int k = 0; k < 1536; ++k) {
      const float f = value(random);
      std::memcpy(bytes.data() + 4 * k, &f, 4);
    }
    if (i) body += ',';
    body += R"({"object":"embedding","index":)" + std::to_string(i) + R"(,"embedding":")" + core::base64_encode(bytes) +
            "\"}";
  }
  body += R"(],"model":"text-embedding-3-small","usage":{"prompt_tokens":8000,"total_tokens":8000}})";
  return body;
}

// The first call builds the body and it is kept from then on, so both benchmarks read the same
// text.
const std::string& answer() {
  static const std::string body = embeddings_answer();
  return body;
}

void BM_OpenAIEmbeddingDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(providers::openai::openai_embedding_result(answer(), {}));
  // Throughput counts the JSON text read, not the 6,144,000 bytes of floats that come out of it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}
BENCHMARK(BM_OpenAIEmbeddingDecode)->Unit(benchmark::kMillisecond);

// Repeats the decode and adds the writing, so taking the time of the benchmark above from this one
// leaves roughly the cost of serializing.
void BM_OpenAIEmbeddingDecodeAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto result = providers::openai::openai_embedding_result(answer(), {});
    benchmark::DoNotOptimize(core::serialize_embedding_result(result));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}
BENCHMARK(BM_OpenAIEmbeddingDecodeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
