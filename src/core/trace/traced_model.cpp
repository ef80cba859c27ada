/*
 * Wraps a language model so that a call leaves a record in a trace store without changing what the
 * caller sees. A ProbeContext is filled before the inner call starts, gains the body fingerprint
 * and cache headers when it succeeds, and is consumed by write_record. A plain generate records as
 * soon as its result is in, while a stream moves the context into a TracedStream, which records at
 * the finish part, at the end of the items or on destruction. write_record looks up earlier
 * requests before it inserts its own, and that order must stay.
 */
#include "core/trace/traced_model.hpp"

#include <atomic>
#include <chrono>
#include <limits>

#include "core/common/process_id.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"
#include "core/trace/cache_profile.hpp"

namespace drelvo::core {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Numbers the generated call ids, so that two calls started in the same millisecond of one process
// still get different ids.
std::atomic<std::uint64_t> g_trace_seq{0};

// The cast drops fractions: 1999 microseconds give 1.
std::uint64_t elapsed_ms(SteadyClock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// A system clock set before 1970 gives 0 rather than a negative time.
std::int64_t unix_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

// What one call gathers until its record is written. It shares ownership of Shared, so a stream
// that outlives its TracedModel can still reach the store.
struct ProbeContext {
  std::shared_ptr<TracedModel::Shared> shared;
  std::optional<std::string> session_id;
  std::int64_t sent_at_unix_ms = 0;
  std::uint64_t started_at_ms = 0;
  std::optional<std::string> call_id;
  // Taken from a successful inner call's request body and response headers,
  // which stay with its result.
  std::optional<RawFingerprint> fingerprint;
  std::optional<StringMap<std::string>> cache_headers;
  std::optional<std::uint64_t> ttft_ms;
};

// Reads a count from the service's raw usage. A missing key, null, a string, a fraction or a
// negative number all give nullopt, so an absent count stays distinct from a reported 0.
std::optional<std::uint64_t> raw_count(const SharedJson& raw, std::string_view key) {
  if (!raw || !raw->is_object()) return std::nullopt;
  auto it = raw->find(key);
  if (it == raw->end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> widen(std::optional<std::uint32_t> v) {
  if (v) return std::uint64_t{*v};
  return std::nullopt;
}

// Every header it looks at is a cache header.
bool response_cache_hit(const std::optional<StringMap<std::string>>& headers) {
  // The value is upper-cased before the search, so "hit" and "Hit" count as well as "HIT".
  if (!headers) return false;
  for (const auto& [name, value] : *headers) {
    if (ascii_lower(name).find("cache-status") == std::string::npos) continue;
    std::string upper(value);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("HIT") != std::string::npos) return true;
  }
  return false;
}

// Only cache-related headers are kept; credentials never are.
std::optional<StringMap<std::string>> cache_headers(const std::optional<HeaderMap>& headers) {
  // No headers at all give nullopt, while headers with nothing about caching give an empty map.
  // Names are matched in lower case but kept as they came; "age" must match whole, so "page-count"
  // is not taken.
  if (!headers) return std::nullopt;
  StringMap<std::string> kept;
  for (const auto& [name, value] : *headers) {
    const std::string lower = ascii_lower(name);
    if (lower.find("cache") != std::string::npos || lower == "age") kept.insert_or_assign(name, std::string(value));
  }
  return kept;
}

// The seed is the same for all calls of one model, which makes their block hashes comparable. An
// absent body or a failed hash gives nullopt, and the call is then recorded without a prefix
// lookup.
std::optional<RawFingerprint> body_fingerprint(const TracedModel::Shared& shared, const SentBody& body) {
  if (!body) return std::nullopt;
  try {
    return compute_fingerprint(kFingerprintBlockSize, shared.seed, *body.text());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Builds and inserts the record of one call. It moves the headers and block hashes out of ctx, so
// it may run once per context. It can throw, which is why both callers wrap it.
void write_record(ProbeContext& ctx, const Usage& usage, std::optional<std::string> error,
                  std::optional<std::string> request_id) {
  TracedModel::Shared& shared = *ctx.shared;
  const CacheProfile& profile = shared.profile;
  std::optional<RawFingerprint>& raw = ctx.fingerprint;
  Fingerprint fingerprint = raw ? to_fingerprint(*raw) : empty_fingerprint();

  std::uint64_t lcp_bytes = 0;
  std::uint64_t lcp_upper_bytes = 0;
  bool lcp_found = false;
  bool same_session = false;
  bool expired_seen = false;
  // Failed calls and bodies without a hashed block skip the lookup, which leaves the prefix at 0
  // bytes and lcp_found false.
  if (!error && raw && !raw->block_hashes.empty()) {
    const LcpLookup lookup = shared.store->longest_prefix(shared.scope, *raw, trace_clock_ms(), profile.ttl_ms);
    if (lookup.match) {
      lcp_found = true;
      lcp_bytes = lookup.match->lcp_bytes;
      // The true common prefix may end inside the first block that differs, so the upper bound is
      // one block more than matched. With 64-byte blocks and 3 matched, it is (3 + 1) * 64 = 256
      // bytes.
      lcp_upper_bytes = (std::uint64_t{lookup.match->lcp_blocks} + 1) * raw->block_size;
      same_session = lookup.match->session_id == ctx.session_id;
    } else {
      expired_seen = lookup.expired_seen;
    }
  }

  // Calls without a session share one counter per scope. The step advances for failed calls too,
  // with a prefix of 0 bytes.
  const KeyStep key =
      shared.store->advance_key(ctx.session_id ? *ctx.session_id : shared.scope_key, lcp_bytes, fingerprint.len_bytes);

  TraceRecord rec;
  // Without an auditor the verdict keeps its default. The audit has to come before the moves
  // below, since it reads the cache headers and the fingerprint length.
  if (shared.auditor) {
    AuditInput in;
    in.profile = profile;
    in.input_no_cache = widen(usage.input_tokens.no_cache);
    in.cache_read = widen(usage.input_tokens.cache_read);
    in.cache_write = widen(usage.input_tokens.cache_write);
    in.deepseek_hit = raw_count(usage.raw, "prompt_cache_hit_tokens");
    in.deepseek_miss = raw_count(usage.raw, "prompt_cache_miss_tokens");
    // A missing total is passed as 0, and the flag on the next line tells it from a reported 0.
    in.input_total = usage.input_tokens.total.value_or(0);
    in.input_total_present = usage.input_tokens.total.has_value();
    in.claimed = usage.input_tokens.cache_read.value_or(0);
    in.step = key.step;
    in.prefix_stable = key.prefix_stable;
    in.large_lcp = lcp_bytes >= 4100;
    in.lcp_found = lcp_found;
    in.lcp_bytes = lcp_bytes;
    in.lcp_upper_bytes = lcp_upper_bytes;
    in.same_session = same_session;
    in.body_len_bytes = fingerprint.len_bytes;
    in.strict = shared.strict;
    // Asked before the insert below, so that this call's own record cannot make its scope look
    // seen.
    in.scope_unseen = !shared.store->has_scope(shared.scope);
    in.response_cache_hit = response_cache_hit(ctx.cache_headers);
    in.expired_seen = expired_seen;
    in.byte_proxy = true;
    rec.verdict = shared.auditor->audit(in);
  }
  if (lcp_upper_bytes != 0) {
    // Counts four bytes as one token and does not go past the body's length or the claimed total.
    // An upper bound of 256 bytes in a 200-byte body gives 200 / 4 = 50 tokens, or 30 if the
    // service claimed 30 input tokens in total.
    const std::uint64_t tokens = std::min(lcp_upper_bytes, fingerprint.len_bytes) / 4;
    rec.lcp_token_upper = usage.input_tokens.total ? std::min<std::uint64_t>(tokens, *usage.input_tokens.total) : 0;
  }
  rec.provider = shared.provider;
  rec.model = shared.model_id;
  rec.request_id = std::move(request_id);
  rec.session_id = ctx.session_id;
  // The caller's id wins. Otherwise process id 4321, start 1500 and sequence 0 give
  // "trace-4321-1500-0"; the sequence advances only when an id is generated.
  rec.call_id = ctx.call_id ? *ctx.call_id
                            : "trace-" + std::to_string(current_process_id()) + "-" + std::to_string(ctx.started_at_ms) + "-" +
                                  std::to_string(g_trace_seq.fetch_add(1));
  rec.sent_at_unix_ms = ctx.sent_at_unix_ms;
  rec.ttft_ms = ctx.ttft_ms;
  rec.fingerprint = std::move(fingerprint);
  rec.usage = TraceUsage{widen(usage.input_tokens.total),  widen(usage.input_tokens.no_cache),
                         widen(usage.input_tokens.cache_read), widen(usage.input_tokens.cache_write),
                         widen(usage.output_tokens.total), widen(usage.output_tokens.text),
                         widen(usage.output_tokens.reasoning), usage.raw};
  rec.response_cache_headers = std::move(ctx.cache_headers);
  rec.error = std::move(error);
  rec.scope = shared.scope;
  rec.started_at_ms = ctx.started_at_ms;
  std::vector<Hash128> hashes;
  // Moved last, because the prefix lookup above reads the same hashes through raw.
  if (raw) hashes = std::move(raw->block_hashes);
  shared.store->insert(std::move(rec), std::move(hashes));
}

constexpr std::string_view kDropped = "stream dropped before completion";

// An aborted stream is one its consumer ended (a close, Ctrl-C) before its
// finish, whichever wait the abort reached first: dropped, as the recording
// of the same call says.
std::string stream_error_text(const CoreError& error) {
  return error.kind() == CoreErrorKind::Aborted ? std::string(kDropped) : error.display();
}

// Hands on the inner stream's items unchanged while noting the first error, the first token's time
// and the usage. Whichever ending comes first writes the record, and later ones do nothing.
class TracedStream final : public PartStream {
 public:
  TracedStream(std::unique_ptr<PartStream> inner, ProbeContext ctx)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), start_(SteadyClock::now()) {}

  ~TracedStream() override {
    // Reached unfinished when the consumer drops the stream early. An error already seen says more
    // than the drop, so it is recorded in its place.
    if (!finished_) finish(error_ ? error_ : std::optional<std::string>(kDropped));
  }

  boost::asio::awaitable<std::optional<StreamItem>> next() override {
    std::optional<StreamItem> item = co_await inner_->next();
    if (!item) {
      // Also covers a stream that ends without a finish part: it is recorded with the default
      // usage and any error seen.
      finish(error_);
      co_return item;
    }
    if (const auto* e = std::get_if<CoreError>(&*item)) {
      // The first error is kept, since later ones may only follow from it.
      if (!error_) error_ = stream_error_text(*e);
    } else {
      const StreamPart& part = std::get<StreamPart>(*item);
      const bool first_token = std::holds_alternative<StreamPart::TextDelta>(part.value) ||
                               std::holds_alternative<StreamPart::ToolCall>(part.value) ||
                               std::holds_alternative<StreamPart::ReasoningDelta>(part.value);
      // Text, reasoning and tool calls count as a first token; other parts do not. Once set, the
      // time is left alone.
      if (first_token && !ctx_.ttft_ms) ctx_.ttft_ms = elapsed_ms(start_);
      if (const auto* e = std::get_if<StreamPart::Error>(&part.value); e && !error_) error_ = stream_error_text(e->error);
      // The finish ends the call: a consumer that stops reading there (and
      // drops the stream) has read it whole.
      if (const auto* f = std::get_if<StreamPart::Finish>(&part.value)) {
        // The usage must be stored before finish, which reads it from the member.
        usage_ = f->usage;
        finish(error_);
      }
    }
    co_return item;
  }

 private:
  void finish(std::optional<std::string> error) {
    if (finished_) return;
    // Set before the write, so that a write that throws is not tried again by the destructor.
    finished_ = true;
    try {
      write_record(ctx_, usage_, std::move(error), std::nullopt);
    } catch (...) {
      // Tracing never changes an outcome.
    }
  }

  std::unique_ptr<PartStream> inner_;
  ProbeContext ctx_;
  SteadyClock::time_point start_;
  Usage usage_;
  std::optional<std::string> error_;
  bool finished_ = false;
};

// Must run before the inner call is awaited, as it takes the start times. One is wall time for the
// record, the other is on the monotonic trace clock.
ProbeContext begin_probe(const std::shared_ptr<TracedModel::Shared>& shared, const CallOptions& options) {
  ProbeContext ctx;
  ctx.shared = shared;
  ctx.session_id = options.session_id;
  ctx.sent_at_unix_ms = unix_ms_now();
  ctx.started_at_ms = trace_clock_ms();
  ctx.call_id = options.call_id;
  return ctx;
}

void record_quietly(ProbeContext& ctx, const Usage& usage, std::optional<std::string> error,
                    std::optional<std::string> request_id) {
  try {
    write_record(ctx, usage, std::move(error), std::move(request_id));
  } catch (...) {
    // Tracing never changes an outcome.
  }
}

// Runs the inner call; a failure is recorded and passed on unchanged, a
// success hands its request body and headers to the probe.
template <class Result>
boost::asio::awaitable<Result> inner_call(ProbeContext& ctx, boost::asio::awaitable<Result> call) {
  // Both outcomes are carried out of the try block, so the failure is recorded and rethrown after
  // the handler has ended. ctx is held by reference and must live until this coroutine is done;
  // the callers await it at once.
  std::optional<Result> result;
  std::optional<CoreError> failure;
  try {
    result = co_await std::move(call);
  } catch (const CoreError& e) {
    failure = e;
  }
  if (failure) {
    record_quietly(ctx, Usage{}, failure->display(), std::nullopt);
    throw *failure;
  }
  ctx.fingerprint = body_fingerprint(*ctx.shared, result->request_body);
  ctx.cache_headers = cache_headers(result->response_headers);
  co_return std::move(*result);
}

}  // namespace

namespace {
// Read at load rather than at first use, so that no fork can catch it half
// set.
const SteadyClock::time_point g_trace_clock_origin = SteadyClock::now();
}  // namespace

// Record start times and the current time given to prefix lookups both come from this clock, so
// their differences are not disturbed by changes to the system time.
std::uint64_t trace_clock_ms() { return elapsed_ms(g_trace_clock_origin); }

// The inner model must not be null, as its ids are read here. The seed has to be set before the
// scope, which is hashed with it.
TracedModel::TracedModel(LanguageModelPtr inner, std::shared_ptr<TraceStore> store)
    : inner_(std::move(inner)), shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
  // The cast through 32 bits keeps a signed process id from being sign-extended. The scope and
  // block hashes thus depend on the process that made them.
  shared_->seed = mix64(static_cast<std::uint64_t>(static_cast<std::uint32_t>(current_process_id())) ^ 0x5eed5eedULL);
  // A model's ids and base URL never change, so its scope is taken once.
  std::string scope_bytes = std::string(inner_->provider()) + std::string(inner_->model_id());
  if (auto base = inner_->describe().base_url) scope_bytes += *base;
  shared_->scope = hash_lane(shared_->seed, scope_bytes);
  // A scope of 42 gives the key "<scope:42>".
  shared_->scope_key = "<scope:" + std::to_string(shared_->scope) + ">";
  shared_->provider = std::string(inner_->provider());
  shared_->model_id = std::string(inner_->model_id());
  shared_->profile = cache_profile_for(shared_->provider, shared_->model_id);
}

// These are plain writes to state that calls read when they record, so install the auditor before
// calls run on other threads. A stream already open is audited too if it records afterwards.
void TracedModel::audit_with_rules(bool strict) {
  shared_->strict = strict;
  shared_->auditor = std::make_shared<const RulesAuditor>();
}

boost::asio::awaitable<GenerateResult> TracedModel::do_generate(const CallOptions& options) const {
  ProbeContext ctx = begin_probe(shared_, options);
  GenerateResult result = co_await inner_call(ctx, inner_->do_generate(options));
  record_quietly(ctx, result.usage, std::nullopt, result.response.id);
  co_return result;
}

// Success writes no record here: that duty moves with ctx into the wrapper. A failure to open the
// stream has already been recorded by inner_call.
boost::asio::awaitable<StreamResult> TracedModel::do_stream(const CallOptions& options) const {
  ProbeContext ctx = begin_probe(shared_, options);
  StreamResult result = co_await inner_call(ctx, inner_->do_stream(options));
  result.stream = std::make_unique<TracedStream>(std::move(result.stream), std::move(ctx));
  co_return result;
}

}  // namespace drelvo::core
