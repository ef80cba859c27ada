// libFuzzer target: one family's stream reader (DRELVO_FUZZ_FAMILY, one
// executable each) over any bytes, cut anywhere. Whatever the bytes, no
// exception may escape the reader, the stream must open with StreamStart and
// end with its only Finish, no error may come as an item instead of a part,
// every part must be written as JSON that reads back, and the blocks must
// keep the stream contract (see Contract).
//
// Input: as cut_input.hpp reads it; bit 4 of the first byte asks for the
// family's variant (OpenAI raw chunks, Vertex in place of the Gemini API,
// Bedrock frames with their checksums set right).
// With DRELVO_FUZZ_PRINT set, every part is printed (to read one input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/json/json_reader.hpp"
#include "core/model/stream_part.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/bedrock/stream.hpp"
#include "providers/cohere/chat_stream.hpp"
#include "providers/google/stream.hpp"
#include "providers/mistral/stream.hpp"
#include "providers/openai/stream.hpp"
#include "providers/xai/stream.hpp"
#include "cut_input.hpp"
#include "support/memory_byte_source.hpp"
#include "transport/crc32.hpp"
#include "transport/sse_decoder.hpp"
#include "transport/wakeup.hpp"

#define DRELVO_FUZZ_OPENAI 0
#define DRELVO_FUZZ_ANTHROPIC 1
#define DRELVO_FUZZ_GEMINI 2
#define DRELVO_FUZZ_BEDROCK 3
#define DRELVO_FUZZ_COHERE 4
#define DRELVO_FUZZ_MISTRAL 5
#define DRELVO_FUZZ_XAI 6

namespace {

namespace asio = boost::asio;
using namespace drelvo;

// More parts than any input of the size limit can honestly give.
constexpr std::size_t kMaxParts = 1'000'000;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "stream reader fault: %s %s\n", what, detail.c_str());
  std::abort();
}

std::unique_ptr<core::PartStream> sse_reader(std::deque<transport::ByteStreamItem> chunks, bool variant) {
  std::size_t max_event = transport::SseDecoder::kMaxFrameSize;
#if DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_GEMINI
  max_event = providers::google::kGeminiMaxEventSize;
#endif
  transport::SseDecoder events(test::memory_stream(std::move(chunks)), max_event);
  // As opening the stream does: the first item is read before the reader
  // exists. The memory source is always ready.
  auto first = events.poll_next(transport::make_wakeup());
  if (!first) fault("the memory source was not ready");
#if DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_OPENAI
  return providers::openai::chat_stream_reader({}, variant, std::nullopt, std::move(*first), std::move(events));
#elif DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_ANTHROPIC
  (void)variant;
  return providers::anthropic::anthropic_stream_reader({}, {}, std::move(*first), std::move(events));
#elif DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_GEMINI
  const auto host = variant ? providers::google::GeminiHost::Vertex : providers::google::GeminiHost::GeminiApi;
  return providers::google::gemini_stream_reader(host, std::nullopt, {}, std::move(*first), std::move(events));
#elif DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_COHERE
  (void)variant;
  return providers::cohere::cohere_chat_stream_reader({}, std::move(*first), std::move(events));
#elif DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_MISTRAL
  (void)variant;
  return providers::mistral::mistral_stream_reader({}, std::move(*first), std::move(events));
#elif DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_XAI
  (void)variant;
  return providers::xai::xai_stream_reader({}, std::nullopt, std::move(*first), std::move(events));
#else
  (void)variant;
  fault("no SSE reader for this family");
#endif
}

#if DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_BEDROCK
std::uint32_t read_u32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) | static_cast<unsigned char>(s[at + 3]);
}

void write_u32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Both checksums of every frame set right, so that mutated frames reach the
// reader instead of stopping at the decoder's checks.
std::string with_checksums(std::string body) {
  std::size_t at = 0;
  while (body.size() - at >= 16) {
    const std::uint32_t total = read_u32(body, at);
    if (total < 16 || total > body.size() - at) break;
    write_u32(body, at + 8, transport::crc32_ieee(std::string_view(body).substr(at, 8)));
    write_u32(body, at + total - 4, transport::crc32_ieee(std::string_view(body).substr(at, total - 4)));
    at += total;
  }
  return body;
}
#endif

std::unique_ptr<core::PartStream> reader(std::deque<transport::ByteStreamItem> chunks, bool variant) {
#if DRELVO_FUZZ_FAMILY == DRELVO_FUZZ_BEDROCK
  if (variant) {
    std::string whole;
    std::vector<std::size_t> sizes;
    for (auto& chunk : chunks) {
      auto& bytes = std::get<std::string>(chunk);
      sizes.push_back(bytes.size());
      whole += bytes;
    }
    whole = with_checksums(std::move(whole));
    std::size_t from = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      chunks[i] = transport::ByteStreamItem{whole.substr(from, sizes[i])};
      from += sizes[i];
    }
  }
  return providers::bedrock::converse_stream_reader({"m", std::nullopt, std::nullopt},
                                                    test::memory_stream(std::move(chunks)));
#else
  return sse_reader(std::move(chunks), variant);
#endif
}

asio::awaitable<void> drain(core::PartStream& stream, std::vector<core::StreamItem>& out) {
  while (auto item = co_await stream.next()) {
    out.push_back(std::move(*item));
    if (out.size() > kMaxParts) fault("the stream does not end");
  }
}

// The blocks' part of the stream contract: a delta or an end only inside
// its open block, no block opened twice, none left open at Finish, and
// Finish "error" after an Error part. Tool inputs carry the service's call
// ids, which a hostile service may repeat: they are counted, so each start
// still needs its end.
class Contract {
 public:
  void see(const core::StreamPart& part) {
    std::visit([this](const auto& p) { on(p); }, part.value);
  }

 private:
  using P = core::StreamPart;
  void open(char kind, const std::string& id) {
    if (open_.count(kind + id) && kind != 'i') fault("a block opened twice", kind + id);
    open_.insert(kind + id);
  }
  void inside(char kind, const std::string& id) {
    if (!open_.count(kind + id)) fault("a delta outside its block", kind + id);
  }
  void close(char kind, const std::string& id) {
    const auto it = open_.find(kind + id);
    if (it == open_.end()) fault("an end without its block", kind + id);
    open_.erase(it);
  }
  void on(const P::TextStart& p) { open('t', p.id); }
  void on(const P::TextDelta& p) { inside('t', p.id); }
  void on(const P::TextEnd& p) { close('t', p.id); }
  void on(const P::ReasoningStart& p) { open('r', p.id); }
  void on(const P::ReasoningDelta& p) { inside('r', p.id); }
  void on(const P::ReasoningEnd& p) { close('r', p.id); }
  void on(const P::ToolInputStart& p) { open('i', p.id); }
  void on(const P::ToolInputDelta& p) { inside('i', p.id); }
  void on(const P::ToolInputEnd& p) { close('i', p.id); }
  void on(const P::Error&) { errored_ = true; }
  void on(const P::Finish& p) {
    if (!open_.empty()) fault("a block left open at Finish", *open_.begin());
    if (errored_ && p.finish_reason.unified != core::UnifiedFinishReason::Error) {
      fault("an Error part without Finish \"error\"");
    }
  }
  template <class Other>
  void on(const Other&) {}

  std::multiset<std::string> open_;
  bool errored_ = false;
};

void check(const std::vector<core::StreamItem>& items) {
  static const bool print = std::getenv("DRELVO_FUZZ_PRINT") != nullptr;
  Contract contract;
  std::size_t finishes = 0;
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* error = std::get_if<core::CoreError>(&items[i])) fault("an error item", error->display());
    const auto& part = std::get<core::StreamPart>(items[i]);
    if (print) {
      text.clear();
      core::serialize_stream_part(part, text);
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    contract.see(part);
    if (i == 0 && !std::holds_alternative<core::StreamPart::StreamStart>(part.value)) fault("no StreamStart first");
    if (std::holds_alternative<core::StreamPart::Finish>(part.value)) ++finishes;
    text.clear();
    try {
      core::serialize_stream_part(part, text);
      (void)core::parse_json_value(text);
    } catch (const std::exception& e) {
      fault("a part that does not write as JSON", e.what());
    }
  }
  if (items.empty()) fault("no parts");
  if (finishes != 1) fault("Finish count", std::to_string(finishes));
  if (!std::holds_alternative<core::StreamPart::Finish>(std::get<core::StreamPart>(items.back()).value)) {
    fault("Finish is not last");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::CutInput in = fuzz::cut_input(data, size);
  const bool variant = (in.flags & 1) != 0;
  std::deque<transport::ByteStreamItem> chunks;
  for (auto chunk : in.chunks) chunks.emplace_back(std::string(chunk));

  static asio::io_context context;
  std::vector<core::StreamItem> items;
  std::exception_ptr escaped;
  {
    std::unique_ptr<core::PartStream> stream;
    try {
      stream = reader(std::move(chunks), variant);
    } catch (const std::exception& e) {
      fault("the reader could not be made", e.what());
    }
    asio::co_spawn(context, drain(*stream, items), [&](std::exception_ptr e) { escaped = std::move(e); });
    context.restart();
    context.run();
  }
  if (escaped) {
    try {
      std::rethrow_exception(escaped);
    } catch (const core::CoreError& e) {
      fault("an exception escaped", e.display());
    } catch (const std::exception& e) {
      fault("an exception escaped", e.what());
    } catch (...) {
      fault("an exception escaped");
    }
  }
  check(items);
  return 0;
}
