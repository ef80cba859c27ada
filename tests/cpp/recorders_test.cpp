#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/chat_support.hpp"
#include "core/model/call_options.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/language_model.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/outcomes.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/recording/redaction.hpp"
#include "core/recording/ring_recorder.hpp"

using namespace drelvo::core;
namespace fs = std::filesystem;

namespace {

HttpExchange exchange(std::uint32_t attempt, bool finalized, std::optional<std::string> error = std::nullopt) {
  HttpExchange e;
  e.attempt = attempt;
  e.request.method = "POST";
  e.request.url = "http://h/v1";
  e.finalized = finalized;
  e.error = std::move(error);
  return e;
}

// The events of a whole-body call, as the pipeline and the transport send them.
void whole_call(Recorder& r, const std::string& id) {
  r.begin_call(id, drelvo::test::user_says("hi"), "openai", "gpt");
  r.mark_transport_closed(id);
  r.push_exchange(id, exchange(0, true));
  r.mark_transport_closed(id);
  r.set_outcome(id, outcome_with_status(OutcomeStatus::Success));
}

// Described with a credential in its provider options.
class DescribedModel final : public LanguageModelV4 {
 public:
  std::string_view provider() const override { return "openai"; }
  std::string_view model_id() const override { return "gpt"; }
  boost::asio::awaitable<GenerateResult> do_generate(const CallOptions&) const override { throw CoreError::aborted(); }
  boost::asio::awaitable<StreamResult> do_stream(const CallOptions&) const override { throw CoreError::aborted(); }
  ProviderRecord describe() const override {
    ProviderRecord r = new_provider_record("openai", "gpt");
    r.provider_options = Json::parse(R"({"api_key":"sk-1","org":"o"})");
    return r;
  }
};

// A whole-body call whose provider and outcome come as the pipeline has
// them (`deferred`) or as finished records.
void described_call(Recorder& r, const std::string& id, bool deferred) {
  const auto model = std::make_shared<DescribedModel>();
  Usage usage;
  usage.input_tokens.total = 3;
  usage.raw = Json::parse(R"({"prompt_tokens":3})");
  const FinishReason reason{UnifiedFinishReason::Stop, "stop"};
  r.begin_call(id, drelvo::test::user_says("hi"), "openai", "gpt");
  if (deferred) {
    r.describe_provider(id, model);
  } else {
    r.set_provider(id, model->describe());
  }
  r.mark_transport_closed(id);
  r.push_exchange(id, exchange(0, true));
  r.mark_transport_closed(id);
  if (deferred) {
    r.set_success(id, reason, usage);
  } else {
    r.set_outcome(id, outcome_from_success(reason, usage));
  }
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("drelvo-rec-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::remove_all(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(RecordingEvents, ExchangesAreUpsertedAndFinalizedByAttempt) {
  Recording rec = placeholder_recording("c");
  upsert_exchange(rec, exchange(1, false));
  auto update = exchange(1, false, "late");
  update.response = ResponseRecord{200, {}, "b", std::nullopt, std::nullopt};
  upsert_exchange(rec, update);
  upsert_exchange(rec, exchange(2, true));
  ASSERT_EQ(rec.exchanges.size(), 2u);
  EXPECT_EQ(rec.exchanges[0].error, "late");
  EXPECT_FALSE(rec.exchanges[0].finalized);

  finalize_exchange_record(rec, 7, ResponseRecord{}, "x");  // no such attempt: nothing changes
  EXPECT_FALSE(rec.exchanges[0].finalized);
  finalize_exchange_record(rec, 1, ResponseRecord{201, {}, "done", 3, 5}, std::nullopt);
  EXPECT_TRUE(rec.exchanges[0].finalized);
  EXPECT_EQ(rec.exchanges[0].response->status, 201);
  EXPECT_EQ(rec.exchanges[0].error, "late");
}

TEST(RecordingEvents, CompletionRule) {
  Recording rec = placeholder_recording("c");
  rec.transport_closed = true;
  rec.outcome.status = OutcomeStatus::Success;
  EXPECT_FALSE(recording_finished(rec)) << "a placeholder never completes";
  apply_event(rec, RecorderEvent{"c", BeginEvent{nullptr, InputRecord{{}, Json()}, new_provider_record("p", "m")}});
  EXPECT_TRUE(recording_finished(rec)) << "a call begun with an empty prompt completes";
  rec.exchanges.push_back(exchange(0, false));
  EXPECT_FALSE(recording_finished(rec));
}

TEST(Redaction, CredentialsInUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1/models/g:generate?alt=sse&key=AIzaSECRET#f", "https://h/v1/models/g:generate?alt=sse&key=[REDACTED]#f"},
      {"https://h/p?api_key=1&keys=2&x", "https://h/p?api_key=[REDACTED]&keys=2&x"},
      {"https://h/b?sv=1&sig=abc&X-Amz-Signature=def&X-Amz-Security-Token=t",
       "https://h/b?sv=1&sig=[REDACTED]&X-Amz-Signature=[REDACTED]&X-Amz-Security-Token=[REDACTED]"},
      {"http://user:pw@h:8/v1?key=k", "http://user:[REDACTED]@h:8/v1?key=[REDACTED]"},
      {"http://u:p@ss@h/v1", "http://u:[REDACTED]@h/v1"},
      {"http://user@h/v1", "http://user@h/v1"},
      {"http://h/v1/a:b@c", "http://h/v1/a:b@c"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& [url, redacted] : cases) EXPECT_EQ(redact_url(url), redacted) << url;
}

TEST(RingRecorder, KeepsTheNewestAndForcesOutTheOldestInFlight) {
  RingRecorder ring(1);
  whole_call(ring, "a");
  whole_call(ring, "b");
  ASSERT_EQ(ring.recordings().size(), 1u);
  EXPECT_EQ(ring.recordings()[0].call_id, "b");
  EXPECT_TRUE(ring.recordings()[0].complete);
  EXPECT_EQ(ring.ring_evictions(), 1u);
  EXPECT_EQ(ring.in_flight_count(), 0u) << "late events of finished calls open no placeholder";

  ring.begin_call("x", drelvo::test::user_says("1"), "p", "m");
  ring.begin_call("y", drelvo::test::user_says("2"), "p", "m");
  ring.begin_call("z", drelvo::test::user_says("3"), "p", "m");  // max in flight is 2
  EXPECT_EQ(ring.in_flight_evictions(), 1u);
  const Recording forced = ring.recordings().back();
  EXPECT_EQ(forced.call_id, "x");
  EXPECT_FALSE(forced.complete);
  EXPECT_EQ(forced.outcome.status, OutcomeStatus::Incomplete);

  // A flush leaves calls in flight alone: they are kept whole until they end.
  ring.flush();
  EXPECT_EQ(ring.in_flight_count(), 2u);
  ring.mark_transport_closed("z");
  ring.set_outcome("z", outcome_with_status(OutcomeStatus::Success));
  EXPECT_EQ(ring.recordings().back().call_id, "z");
  EXPECT_EQ(ring.recordings().back().input.prompt.size(), 1u);
  EXPECT_TRUE(ring.recordings().back().complete);
}

TEST(RingRecorder, IdsOfFinishedCallsStayBoundedBehindOneInFlight) {
  RingRecorder ring(4);
  ring.begin_call("slow", drelvo::test::user_says("never ends"), "p", "m");
  for (int i = 0; i < 10000; ++i) whole_call(ring, std::to_string(i));
  EXPECT_EQ(ring.in_flight_count(), 1u);
  EXPECT_LE(ring.queued_ids(), 2 * ring.in_flight_count() + 64);
}

TEST(RingRecorder, AnAbsurdCapacityReservesNothing) {
  RingRecorder ring(std::numeric_limits<std::uint64_t>::max());
  whole_call(ring, "a");
  EXPECT_EQ(ring.recordings().size(), 1u);
  EXPECT_THROW(RingRecorder(0), std::invalid_argument);
}

TEST(JsonlRecorder, PrivateFilesWholeLinesAndShutdown) {
  TempDir tmp;
  const fs::path dir = tmp.path / "new" / "sub";
  {
    JsonlRecorder rec(dir.string());
    whole_call(rec, "done");
    rec.set_provider("done", new_provider_record("late", "x"));  // after completion: dropped
    rec.begin_call("open", drelvo::test::user_says("hi"), "openai", "gpt");
    EXPECT_EQ(rec.try_flush(), std::nullopt);
    EXPECT_EQ(lines_of(dir / "recordings.jsonl").size(), 1u) << "a flush leaves calls in flight alone";
    rec.mark_transport_closed("open");
    rec.set_outcome("open", outcome_with_status(OutcomeStatus::Success));
    rec.begin_call("at-shutdown", drelvo::test::user_says("hi"), "openai", "gpt");
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "recordings.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto lines = lines_of(dir / "recordings.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  const Recording done = parse_recording(lines[0]);
  EXPECT_EQ(done.call_id, "done");
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.provider.provider, "openai");
  const Recording open = parse_recording(lines[1]);
  EXPECT_EQ(open.call_id, "open");
  EXPECT_TRUE(open.complete);
  EXPECT_EQ(open.outcome.status, OutcomeStatus::Success);
  EXPECT_EQ(open.provider.provider, "openai");
  const Recording at_shutdown = parse_recording(lines[2]);
  EXPECT_FALSE(at_shutdown.complete);
  EXPECT_EQ(at_shutdown.outcome.status, OutcomeStatus::Incomplete);

  // An existing file is appended to.
  { JsonlRecorder again(dir.string()); whole_call(again, "more"); }
  EXPECT_EQ(lines_of(dir / "recordings.jsonl").size(), 4u);
}

TEST(Recorders, DeferredProviderAndOutcomeGiveTheSameRecords) {
  const auto same_records = [](const Recording& deferred, const Recording& immediate) {
    EXPECT_EQ(deferred.provider, immediate.provider);
    EXPECT_EQ(to_json_text(*deferred.provider.provider_options), R"({"api_key":"[REDACTED]","org":"o"})");
    EXPECT_EQ(deferred.outcome, immediate.outcome);
    EXPECT_EQ(deferred.outcome.status, OutcomeStatus::Success);
    EXPECT_TRUE(deferred.complete);
  };
  RingRecorder ring(4);
  described_call(ring, "deferred", true);
  described_call(ring, "immediate", false);
  ASSERT_EQ(ring.recordings().size(), 2u);
  same_records(ring.recordings()[0], ring.recordings()[1]);

  TempDir tmp;
  { JsonlRecorder file(tmp.path.string());
    described_call(file, "deferred", true);
    described_call(file, "immediate", false); }
  const auto lines = lines_of(tmp.path / "recordings.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  same_records(parse_recording(lines[0]), parse_recording(lines[1]));
}

TEST(JsonlRecorder, FailuresNameThePathAndTheCause) {
  TempDir tmp;
  fs::create_directories(tmp.path);
  std::ofstream(tmp.path / "file") << "x";
  const auto message = [](const std::string& dir) {
    try {
      JsonlRecorder rec(dir);
    } catch (const CoreError& e) {
      return e.display();
    }
    return std::string("no error");
  };
  EXPECT_NE(message((tmp.path / "file" / "sub").string()).find((tmp.path / "file").string()), std::string::npos);
  EXPECT_NE(message((tmp.path / "file" / "sub").string()).find("Not a directory"), std::string::npos);

  // A full disk: the line is not written and the flush reports why.
  const fs::path full = tmp.path / "full";
  fs::create_directories(full);
  fs::create_symlink("/dev/full", full / "recordings.jsonl");
  JsonlRecorder rec(full.string());
  whole_call(rec, "a");
  const auto failure = rec.try_flush();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find((full / "recordings.jsonl").string()), std::string::npos);
  EXPECT_NE(failure->find("No space left on device"), std::string::npos);
}
