#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/chat_support.hpp"
#include "core/recording/outcomes.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/session/session_inference.hpp"
#include "core/session/session_store.hpp"
#include "core/trace/trace_store.hpp"

using namespace drelvo::core;

namespace {

// Runs `work` on four threads without pause and forks meanwhile; every
// child runs `work` once more and exits. Gives the number of children that
// hung (ended by their alarm).
int hung_children(const std::function<void(int)>& work, int forks) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) work(t * 1'000'000 + i);
    });
  int hung = 0;
  for (int f = 0; f < forks; ++f) {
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
