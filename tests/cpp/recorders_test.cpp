#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/chat_support.hpp"
#include "core/model/call_options.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/language_model.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/outcomes.hpp"
#include "core/recording/recorder_slot.hpp"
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

// The recorder's refusal to open in `dir`, or "no error".
std::string open_error(const std::string& dir) {
  try {
    JsonlRecorder rec(dir);
  } catch (const CoreError& e) {
    return e.display();
  }
  return "no error";
}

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
  fs::permissions(tmp.path, fs::perms::owner_all);
  std::ofstream(tmp.path / "file") << "x";
  EXPECT_NE(open_error((tmp.path / "file" / "sub").string()).find((tmp.path / "file").string()), std::string::npos);
  EXPECT_NE(open_error((tmp.path / "file" / "sub").string()).find("Not a directory"), std::string::npos);

  // A write that fails (here past the file size limit): the line is not
  // written and the flush reports why.
  const fs::path dir = tmp.path / "limited";
  JsonlRecorder rec(dir.string());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  whole_call(rec, "a");
  const auto failure = rec.try_flush();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find((dir / "recordings.jsonl").string()), std::string::npos);
  EXPECT_NE(failure->find("File too large"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir / "recordings.jsonl"), 0u);
}

// Recordings hold every prompt and answer: the recorder writes them only
// into a file and folder of its own user that nobody else can read or write,
// and never through a link.
TEST(JsonlRecorder, RefusesFilesAndFoldersOthersCouldReadOrRedirect) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;
    const char* refusal;  // nullptr: accepted
    bool names_the_file;
  };
  const auto private_dir = [](const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
  };
  const auto file_with_mode = [&](fs::perms perms) {
    return [=](const fs::path& dir) {
      private_dir(dir);
      std::ofstream(dir / "recordings.jsonl") << "";
      fs::permissions(dir / "recordings.jsonl", perms);
    };
  };
  const Case cases[] = {
      {"symlink", [&](const fs::path& dir) {
         private_dir(dir);
         std::ofstream(dir / "target") << "";
         fs::permissions(dir / "target", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(dir / "target", dir / "recordings.jsonl");
       }, "is a symbolic link", true},
      {"foreign owner", [&](const fs::path& dir) {
         file_with_mode(fs::perms::owner_read | fs::perms::owner_write)(dir);
         ASSERT_EQ(::chown((dir / "recordings.jsonl").c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
       }, "belongs to another user", true},
      {"group-readable file", file_with_mode(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read),
       "can be read or written by its group or others (mode 0640)", true},
      {"other-writable file", file_with_mode(fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write),
       "(mode 0602)", true},
      {"other-readable folder", [&](const fs::path& dir) {
         private_dir(dir);
         fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
       }, "can be read or written by its group or others (mode 0705)", false},
      {"foreign folder", [&](const fs::path& dir) {
         private_dir(dir);
         ASSERT_EQ(::chown(dir.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
       }, "belongs to another user", false},
      {"private file and folder", file_with_mode(fs::perms::owner_read | fs::perms::owner_write), nullptr, true},
      {"folder traversable by the group", [&](const fs::path& dir) {
         private_dir(dir);
         fs::permissions(dir, fs::perms::group_exec, fs::perm_options::add);
       }, nullptr, true},
  };
  for (const auto& c : cases) {
    const fs::path dir = tmp.path / c.name;
    c.prepare(dir);
    const std::string named = (c.names_the_file ? dir / "recordings.jsonl" : dir).string();
    const std::string error = open_error(dir.string());
    if (!c.refusal) {
      EXPECT_EQ(error, "no error") << c.name;
      continue;
    }
    EXPECT_NE(error.find("'" + named + "'"), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
  }
  // Nothing was written through the link.
  EXPECT_EQ(fs::file_size(tmp.path / "symlink" / "target"), 0u);
}

namespace {

constexpr const char* kEchoedKey = "sk-echoed-0123456789";
constexpr const char* kAwsSecret = "aws/secret+0123456789";

// A call that sent two credentials (a key, and a secret it signed with) and
// met them again: in its prompt, a request body member of no sensitive
// name, the 401 body, the attempt's error and the outcome.
void echoing_call(Recorder& r, const std::string& id) {
  const std::string key = kEchoedKey;
  r.begin_call(id, drelvo::test::user_says("my key is sk-echoed-0123456789"), "openai", "gpt");
  HttpExchange ex = exchange(0, true, "API call failed: Incorrect API key provided: " + key);
  ex.request.credentials = {key, kAwsSecret};
  ex.request.body = R"({"note":"aws/secret+0123456789","max_tokens":5,"session_id":"s-1"})";
  ResponseRecord response;
  response.status = 401;
  response.body = R"({"error":{"message":"Incorrect API key provided: sk-echoed-0123456789","signed":"aws\/secret+0123456789"},"usage":{"input_tokens":3}})";
  ex.response = response;
  r.push_exchange(id, ex);
  r.mark_transport_closed(id);
  OutcomeRecord outcome = outcome_with_status(OutcomeStatus::Error);
  outcome.error = "Incorrect API key provided: " + key;
  r.set_outcome(id, outcome);
}

// A call that sent a key and met it nowhere.
void quiet_call(Recorder& r, const std::string& id) {
  r.begin_call(id, drelvo::test::user_says("hi"), "openai", "gpt");
  HttpExchange ex = exchange(0, true);
  ex.request.credentials = {kEchoedKey};
  ex.request.body = R"({"max_tokens":5,"temperature":0.7})";
  r.push_exchange(id, ex);
  r.mark_transport_closed(id);
  r.set_outcome(id, outcome_with_status(OutcomeStatus::Success));
}

}  // namespace

TEST(Recorders, CredentialsACallSentAreReplacedWhereverTheyShow) {
  RingRecorder ring(4);
  echoing_call(ring, "echo");
  quiet_call(ring, "quiet");
  TempDir tmp;
  { JsonlRecorder file(tmp.path.string());
    echoing_call(file, "echo");
    quiet_call(file, "quiet"); }
  const auto file_lines = lines_of(tmp.path / "recordings.jsonl");
  ASSERT_EQ(file_lines.size(), 2u);
  ASSERT_EQ(ring.recordings().size(), 2u);
  const std::pair<const char*, std::vector<std::string>> recorders[] = {
      {"file", {file_lines[0], file_lines[1]}},
      {"ring", {recording_json_line(ring.recordings()[0]), recording_json_line(ring.recordings()[1])}},
  };
  for (const auto& [name, lines] : recorders) {
    const std::string& echo = lines[0];
    EXPECT_EQ(echo.find("sk-echoed"), std::string::npos) << name << ": " << echo;
    EXPECT_EQ(echo.find("secret+"), std::string::npos) << name << ": " << echo;
    const Recording rec = parse_recording(echo);
    EXPECT_NE(echo.find(R"("text":"my key is [REDACTED]")"), std::string::npos) << name;
    EXPECT_EQ(*rec.exchanges[0].request.body, R"({"note":"[REDACTED]","max_tokens":5,"session_id":"s-1"})") << name;
    EXPECT_EQ(*rec.exchanges[0].response->body,
              R"({"error":{"message":"Incorrect API key provided: [REDACTED]","signed":"[REDACTED]"},"usage":{"input_tokens":3}})")
        << name;
    EXPECT_EQ(*rec.exchanges[0].error, "API call failed: Incorrect API key provided: [REDACTED]") << name;
    EXPECT_EQ(*rec.outcome.error, "Incorrect API key provided: [REDACTED]") << name;
    EXPECT_TRUE(rec.complete) << name;
    EXPECT_NE(lines[1].find(R"(\"temperature\":0.7)"), std::string::npos) << name;
  }
}

// Redacting a line changes the credentials and not one byte more.
TEST(Recorders, ARedactedLineDiffersOnlyWhereTheCredentialWas) {
  Recording rec = placeholder_recording("c");
  rec.input = input_record_from_options(drelvo::test::user_says("key: sk-plain-0123456789 \u00e9\u2028"));
  rec.input.options = parse_json_value(R"({"temperature":0.5,"top_p":40.0,"seed":-3,"n":18446744073709551615})");
  HttpExchange ex = exchange(0, true, "echo sk-plain-0123456789");
  ex.response = ResponseRecord{401, {{"x", "y"}}, R"({"m":"sk-plain-0123456789","f":1.25e-7})", 3, 4};
  rec.exchanges.push_back(ex);
  rec.outcome.usage = parse_json_value(R"({"input_tokens":3,"cost":0.1})");
  rec.session_id = "s";
  rec.step = 2;
  std::string expected = recording_json_line(rec);
  for (std::size_t pos; (pos = expected.find("sk-plain-0123456789")) != std::string::npos;)
    expected.replace(pos, 19, "[REDACTED]");
  rec.credentials = {"sk-plain-0123456789"};
  EXPECT_EQ(redacted_recording_json_line(rec), expected);
  rec.credentials = {"sk-elsewhere-0123"};
  EXPECT_EQ(redacted_recording_json_line(rec), recording_json_line(rec));
}

