// Forks 200 children while two threads log without pause: a child, alone
// with what those threads left half written, merges the log, and its entries
// must come out in ascending time. Exits 0 when every child's read ascended
// within its time-out; otherwise says how many did not and exits 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "scenario_workers.h"

namespace {

constexpr int kChildren = 200;
constexpr uint32_t kRoom = 1u << 16;

// Loaded for the process's life (the writers run until it ends).
QuvaneModule* gModule = nullptr;

// 0 when the child's merged read ascends, 1 when it steps back, 2 when it is empty.
int ChildReadAscends(LogEngine* log) {
  static uint32_t lo[kRoom], hi[kRoom], codes[kRoom];
  uint32_t count = kRoom;
  log->ReadMergedNoData(&count, lo, hi, codes, nullptr);
  if (count == 0) return 2;
  for (uint32_t i = 1; i < count; ++i) {
    if ((uint64_t{hi[i]} << 32 | lo[i]) < (uint64_t{hi[i - 1]} << 32 | lo[i - 1])) return 1;
  }
  return 0;
}

// The child's status, or -1 when it did not end within its time-out.
int WaitForChild(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (ended != 0) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

int main() {
  gModule = LoadForScenario();
  if (!gModule) return 3;
  LogEngine* log = gModule->getLogEngine();
  for (int i = 0; i < 2; ++i) StartWorker(gModule, WorkerKind::kWrites, i);
  // The writers' first writes (which allocate) are done before the first fork.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int stepsBack = 0, failed = 0;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    // _exit: a leak check at exit() would count what the parent's vanished threads held.
    if (pid == 0) _exit(ChildReadAscends(log));
    const int status = pid > 0 ? WaitForChild(pid) : -1;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      ++stepsBack;
    } else if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "child %d: status %d\n", static_cast<int>(pid), status);
      ++failed;
    }
  }
  std::fprintf(stderr, "%d of %d children's reads stepped back in time, %d failed otherwise\n", stepsBack, kChildren,
               failed);
  std::exit(stepsBack == 0 && failed == 0 ? 0 : 1);
}
