/*
 * Covers timestamps, call ids, the bounded store of calls per session, and the inference that
 * groups calls into sessions. The store numbers a session's calls and, when full, evicts the
 * session least recently used. The inferer compares a new prompt with those it has seen and
 * returns the id of the conversation it continues, or a fresh one.
 */
#include "core/session/session_store.hpp"

#include <gtest/gtest.h>

#include "core/common/clock.hpp"
#include "core/recording/recorder_slot.hpp"
#include "core/session/session_inference.hpp"

using namespace drelvo::core;

TEST(Clock, UtcTimestamps) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(milliseconds(1700000000500LL));
  EXPECT_EQ(utc_millis_timestamp(t), "2023-11-14T22:13:20.500Z");
  // Times before the epoch are clamped to it and do not run back into 1969.
  EXPECT_EQ(utc_millis_timestamp(system_clock::time_point(milliseconds(-5))), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(utc_millis_timestamp(system_clock::time_point(seconds(951782400))), "2000-02-29T00:00:00.000Z");
}

TEST(CallIds, CountUpWithinTheProcess) {
  // Declarators are evaluated left to right, so a draws its id before b; the step of exactly 1
  // below also needs no other thread to draw one in between.
  const std::string a = new_call_id(), b = new_call_id();
  EXPECT_EQ(a.rfind("call-", 0), 0u);
  EXPECT_NE(a, b);
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

TEST(SessionStore, StepsEvictionAndLimits) {
  SessionStore store;
  // A session keeps 64 calls: the 65th is not listed and the oldest stays, so steps 1 to 64
  // remain.
  for (int i = 0; i < 65; ++i) store.record_call("s", std::nullopt, SessionSource::Explicit);
  auto calls = store.calls("s");
  ASSERT_EQ(calls.size(), 64u);
  EXPECT_EQ(calls.front().step, 1u);
  EXPECT_EQ(calls.back().step, 64u);
  EXPECT_EQ(calls.front().call_id.rfind("call-", 0), 0u);
  EXPECT_TRUE(store.calls("unknown").empty());

  // Sessions s and 1..255 fill the store; a read keeps "s" alive, so "1" is evicted.
  for (int i = 1; i < 256; ++i) store.record_call(std::to_string(i), "c", SessionSource::Inferred);
  store.calls("s");
  store.record_call("new", "c", SessionSource::Inferred);
  EXPECT_EQ(store.list().size(), 256u);
  EXPECT_FALSE(store.calls("s").empty());
  EXPECT_TRUE(store.calls("1").empty());
  // A session keeps the source of its first call.
  EXPECT_EQ(store.record_call("s", "x", SessionSource::Inferred).step, 65u);
  for (const auto& v : store.list())
    if (v.session_id == "s") {
      EXPECT_EQ(v.source, SessionSource::Explicit);
    }
}

namespace {
LanguageModelPromptMessage session_msg(Role role, const std::string& text) {
  LanguageModelPromptMessage m;
  m.role = role;
  m.content.push_back(ContentPart::Text{text, std::nullopt});
  return m;
}
}  // namespace

TEST(SessionInference, GrowingConversationsStayInOneSession) {
  SessionInferer inferer(true);
  const std::vector<LanguageModelPromptMessage> a = {session_msg(Role::System, "s"), session_msg(Role::User, "u1")};
  auto b = a;
  b.push_back(session_msg(Role::Assistant, "a1"));
  b.push_back(session_msg(Role::User, "u2"));
  const auto first = inferer.infer(std::nullopt, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->session_id.rfind("auto-call-", 0), 0u);
  // b begins with both messages of a, and that shared prefix ties it to the first session.
  const auto second = inferer.infer(std::nullopt, b);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->session_id, first->session_id);
  EXPECT_EQ(second->source, SessionSource::Inferred);

  auto other = a;
  // An empty object is not the same as no options, so this message no longer matches and the
  // conversation gets its own session.
  other[1].provider_options = Json::object();
  EXPECT_NE(inferer.infer(std::nullopt, other)->session_id, first->session_id);

  // An explicit id seeds the history, even the empty id.
  const auto expl = inferer.infer(std::string(), {session_msg(Role::User, "x")});
  EXPECT_EQ(expl->source, SessionSource::Explicit);
  EXPECT_EQ(inferer.infer(std::nullopt, {session_msg(Role::User, "x"), session_msg(Role::User, "y")})->session_id, "");

  SessionInferer off(false);
  EXPECT_FALSE(off.infer(std::nullopt, a));
  EXPECT_EQ(off.infer(std::string("s1"), a)->session_id, "s1");
  // b extends the prompt just given with s1, yet with inference off nothing is derived from it.
  EXPECT_EQ(off.infer(std::nullopt, b), std::nullopt);
}
