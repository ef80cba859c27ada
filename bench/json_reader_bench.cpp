// Reading throughput of the JSON reader: whole values (what every response
// and stream event goes through), typed records, and values skipped unread;
// and the string scan the reader shares with the writer, over a long answer.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/options/generate_text_options.hpp"

using namespace drelvo;

namespace {

// One streamed Chat Completions event, as the services send it.
constexpr std::string_view kChunk =
    R"({"id":"chatcmpl-9a8b7c","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini-2024-07-18",)"
    R"("system_fingerprint":"fp_0aa8d3e20b","choices":[{"index":0,"delta":{"content":" the answer"},"logprobs":null,)"
    R"("finish_reason":null}],"usage":null})";

// A document with every kind of token: escapes, non-ASCII text, surrogate
// pairs, signed, unsigned and float numbers, nesting, and a wide object.
std::string mixed_document() {
  std::string doc = R"({"items":[)";
  for (int i = 0; i < 400; ++i) {
    if (i) doc += ',';
    doc += R"({"id":)" + std::to_string(i * 7919) + R"(,"delta":-)" + std::to_string(i) + R"(,"score":)" +
           std::to_string(i) + R"(.125e-3,"text":"line \")" + std::to_string(i) +
           R"(\"\n\ttab caf\u00e9 \ud83d\ude00 naïve ünïcödé","flags":[true,false,null],"nested":{"a":{"b":[1,2.5,"c"]}}})";
  }
  doc += R"(],"wide":{)";
  for (int i = 0; i < 64; ++i) {
    if (i) doc += ',';
    doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  doc += "}}";
  return doc;
}

// A long answer: paragraphs of ASCII prose with line breaks and now and then
// a word that is not ASCII.
std::string answer_text() {
  std::string text;
  for (int i = 0; i < 24; ++i) {
    text += "The reader scans a string sixteen bytes at a time until a quote, a backslash, a control byte or ";
    text += i % 4 == 0 ? "a caf\xc3\xa9 " : "a letter ";
    text += "ends the run.\n\n";
  }
  return text;
}

void BM_JsonStringRead(benchmark::State& state) {
  static const std::string doc = core::to_json_text(core::Json(answer_text()));
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_json_value(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonStringRead);

void BM_JsonStringWrite(benchmark::State& state) {
  static const std::string text = answer_text();
  std::string out;
  for (auto _ : state) {
    out.clear();
    core::append_json_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonStringWrite);

void BM_JsonValueChunk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_json_value(kChunk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk.size()));
}
BENCHMARK(BM_JsonValueChunk);

void BM_JsonValueMixed(benchmark::State& state) {
  static const std::string doc = mixed_document();
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_json_value(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonValueMixed);

void BM_JsonSkipMixed(benchmark::State& state) {
  static const std::string doc = mixed_document();
  for (auto _ : state) {
    core::read_json_document(doc, [](core::JsonReader& r) {
      r.skip_value();
      return 0;
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonSkipMixed);

void BM_JsonTypedOptions(benchmark::State& state) {
  constexpr std::string_view text =
      R"({"temperature":0.7,"top_p":0.9,"max_output_tokens":512,"seed":42,"stop_sequences":["\n\n","END"],)"
      R"("instructions":"Answer briefly.","max_retries":2,"provider_options":{"openai":{"user":"u-1"}}})";
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_generate_text_options(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonTypedOptions);

}  // namespace
