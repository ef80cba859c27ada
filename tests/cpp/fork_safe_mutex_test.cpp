#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "support/chat_support.hpp"
#include "core/common/fork_safe_mutex.hpp"
#include "core/common/logging.hpp"
#include "core/recording/outcomes.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/session/session_inference.hpp"
#include "core/session/session_store.hpp"
#include "core/trace/trace_store.hpp"
#include "transport/logging.hpp"

using namespace drelvo::core;

namespace {

// GCC 12's ASan allocator is not fork-safe: a child may block for ever on an
// allocator lock that one of the parent's threads held at the fork.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_FORKS_UNDER_ASAN() GTEST_SKIP() << "fork under ASan"
#else
#define SKIP_FORKS_UNDER_ASAN() (void)0
#endif

// Runs `work` on four threads without pause and forks meanwhile; every
// child runs `work` once more and exits. Gives the number of children that
// hung (ended by their alarm): 0, or 1 at the first.
int hung_children(const std::function<void(int)>& work, int forks) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) work(t * 1'000'000 + i);
    });
  int hung = 0;
  for (int f = 0; f < forks && hung == 0; ++f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(3);
      work(-1);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++hung;
  }
  stop = true;
  for (auto& t : threads) t.join();
  return hung;
}

}  // namespace

TEST(ForkSafeMutex, ChildrenForkedWhileOtherThreadsHoldTheStoresCarryOn) {
  SKIP_FORKS_UNDER_ASAN();
  TraceStore traces(64, 16);
  const std::string body(3 * 4096, 'a');
  const RawFingerprint fingerprint = compute_fingerprint(4096, 1, body);
  auto ring = std::make_shared<RingRecorder>(8);
  auto sessions = std::make_shared<SessionStore>();
  install_session_store(sessions);
  install_session_inferer(true);
  const CallOptions call = drelvo::test::user_says("hi");

  const int hung = hung_children(
      [&](int n) {
        const std::string id = std::to_string(n);
        TraceRecord r;
        r.call_id = id;
        r.scope = 1;
        r.session_id = id.substr(id.size() - 1);
        r.fingerprint = to_fingerprint(fingerprint);
        traces.insert(r);
        traces.longest_prefix(1, fingerprint, 0, 100);
        traces.advance_key("s", 0, 1);
        ring->begin_call(id, call, "p", "m");
        ring->mark_transport_closed(id);
        ring->set_outcome(id, outcome_with_status(OutcomeStatus::Success));
        sessions->record_call(std::to_string(n % 300), id, SessionSource::Explicit);
        resolve_session_id(std::nullopt, call.prompt);
        (void)current_session_store();
        if (n % 64 == 0) install_recorder(ring);
        (void)current_recorder();
      },
      40);
  install_recorder(nullptr);
  install_session_store(nullptr);
  EXPECT_EQ(hung, 0);
}

// The window of a fork made certain: while the fork handler holds the list
// lock, a process-wide object built lazily would stop inside its first
// construction, and a child forked then would find that static's guard held
// for ever. Each test runs in a process of its own, so nothing here has
// been used before but for what the load built.
TEST(ForkSafeMutex, ProcessWideObjectsAreBuiltBeforeAnyFork) {
  const CallOptions call = drelvo::test::user_says("hi");
  auto list = hold_fork_safe_mutex_list();
  auto used = std::async(std::launch::async, [&] {
    (void)current_recorder();
    (void)current_session_store();
    resolve_session_id(std::nullopt, call.prompt);
    log_event(generate_log(), LogLevel::Trace, "x");
    log_event(drelvo::transport::http_log(), LogLevel::Trace, "x");
    log_event(drelvo::transport::ws_log(), LogLevel::Trace, "x");
  });
  const bool done = used.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  list.unlock();
  used.get();
  EXPECT_TRUE(done);
}

// A line being written while another thread forks: the child's own first
// line must not wait for the parent's writer.
TEST(ForkSafeMutex, ChildrenForkedWhileOtherThreadsLogCarryOn) {
  SKIP_FORKS_UNDER_ASAN();
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  ::dup2(::fileno(null), STDERR_FILENO);
  init_logging_with_level("trace");
  const int hung = hung_children(
      [](int n) {
        log_event(generate_log(), LogLevel::Info, "line", {{"n", std::int64_t{n}}});
        log_event(drelvo::transport::http_log(), LogLevel::Debug, "line");
      },
      300);
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(null);
  EXPECT_EQ(hung, 0);
}

#undef SKIP_FORKS_UNDER_ASAN
