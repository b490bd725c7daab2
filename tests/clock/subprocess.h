// Runs a scenario in a child process that the test watches with a time-out,
// so that a hang or a crash fails the test instead of stopping the suite.
#ifndef QUVANE_TESTS_CLOCK_SUBPROCESS_H
#define QUVANE_TESTS_CLOCK_SUBPROCESS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quvane::testing {

// body returns the child's exit status.
inline ::testing::AssertionResult ChildExitsCleanly(int (*body)(), std::chrono::milliseconds timeout) {
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) _exit(body());
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return ::testing::AssertionFailure() << "the child hung (killed after " << timeout.count() << " ms)";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  return ::testing::AssertionSuccess();
}

}  // namespace quvane::testing

#endif
