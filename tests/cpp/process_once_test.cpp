#include "transport/process_once.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "transport/runtime.hpp"

using namespace drelvo;
namespace asio = boost::asio;

TEST(ProcessOnce, BuildsOnceRetriesAfterAThrowAndRebuildsWhenForgotten) {
  static transport::ProcessOnce<int> cell;
  int builds = 0;
  auto failing = [&]() -> int* {
    ++builds;
    throw std::runtime_error("not now");
  };
  EXPECT_THROW(cell.get(failing), std::runtime_error);
  int& first = cell.get([&] { return new int(++builds); });
  EXPECT_EQ(first, 2);
  EXPECT_EQ(&cell.get([&] { return new int(++builds); }), &first);
  cell.forget_in_child();
  int& second = cell.get([&] { return new int(++builds); });
  EXPECT_EQ(second, 3);
  EXPECT_NE(&second, &first);
  delete &first;
  delete &second;
}

TEST(ProcessOnce, AForkedChildRunsItsOwnRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC 12's ASan allocator is not fork-safe: a child may block for ever on
  // an allocator lock that one of the parent's threads held at the fork.
  GTEST_SKIP() << "fork under ASan";
#elif defined(__SANITIZE_THREAD__)
  // ThreadSanitizer ends a child of a threaded process that starts threads,
  // which the child's own runtime does.
  GTEST_SKIP() << "fork under ThreadSanitizer";
#endif
  auto answer = []() -> asio::awaitable<int> { co_return 42; };
  ASSERT_EQ(transport::block_on(answer()), 42);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(5);  // a hung child fails instead of hanging the test
    _exit(transport::block_on(answer()) == 42 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(transport::block_on(answer()), 42);
}
