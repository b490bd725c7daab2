// Runs a check in the child of a fork, watched with a time-out, for the
// scenarios where the parent's other threads held state at the fork.
#ifndef QUVANE_TESTS_SUPPORT_FORKED_CHILD_H
#define QUVANE_TESTS_SUPPORT_FORKED_CHILD_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quvane::testing {

inline constexpr int kChildHung = -1;
inline constexpr int kChildKilledBySignal = -2;

// The child runs body and ends with its result (0 for success) through _exit.
// Returns that result, kChildHung when the child had not ended after timeout
// (it is killed then), or kChildKilledBySignal.
template <typename Body>
int RunInForkedChild(Body body, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return kChildHung;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kChildHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildKilledBySignal;
}

}  // namespace quvane::testing

#endif
