// Redaction by value over one body: the time must grow with the body alone,
// however many copies of a key, or near misses of one, it holds.
#include <benchmark/benchmark.h>

#include <string>

#include "core/redaction/credential_matcher.hpp"

using namespace drelvo;

namespace {

const std::string kKey = "sk-proj-0123456789abcdef+/";

std::string body_of(int kind, std::size_t copies) {
  std::string piece = kind == 0   ? kKey                                      // the key itself
                      : kind == 1 ? kKey.substr(0, kKey.size() - 1) + " "     // a near miss
                      : kind == 2 ? "sk-proj-0123456789abcdef\\u002B\\/"      // escaped as .NET writes it
                                  : std::string(kKey.size(), 'x');            // nothing like it
  std::string out;
  out.reserve(piece.size() * copies);
  for (std::size_t i = 0; i < copies; ++i) out += piece;
  return out;
}

void BM_RedactBody(benchmark::State& state) {
  const core::CredentialMatcher matcher({kKey});
  const std::string body = body_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::string text = body;
    benchmark::DoNotOptimize(matcher.redact(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RedactBody)
    ->ArgNames({"kind", "copies"})
    ->ArgsProduct({{0, 1, 2, 3}, {11'111, 111'111}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
