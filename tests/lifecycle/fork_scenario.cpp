// Forks 20 children while 8 threads write the log and read time, one merges
// the log and one waits on an event: each child, alone with what those
// threads left behind, reads time, logs, merges, waits and uses event objects.
// Exits 0 when every child succeeded within its time-out; otherwise prints
// what each failing child did and exits 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "scenario_workers.h"

namespace {

constexpr int kChildren = 20;
constexpr uint32_t kChildCode = 0x77;

void* gSharedEvent = nullptr;

void MergeLog(LogEngine* log) {
  static uint32_t count, lo[256], hi[256], codes[256], data[256];
  for (;;) {
    count = 256;
    log->ReadMerged(&count, lo, hi, codes, data, nullptr);
  }
}

void WaitOnSharedEvent(QuvaneModule* m) {
  for (;;) m->eventWait(gSharedEvent, 0xFFFFFFFFu);
}

// The child's checks; 0 when all hold, else the number of the first that failed.
int ChildChecks(QuvaneModule* m) {
  TimingEngine* engine = m->getEngine();
  LogEngine* log = m->getLogEngine();
  Time64 before{}, global{}, after{};
  engine->ReadLocalTimeC(&before);
  engine->ReadGlobalTimeC(&global);
  engine->ReadLocalTimeC(&after);
  if ((uint64_t{after.hi} << 32 | after.lo) < (uint64_t{before.hi} << 32 | before.lo)) return 10;

  log->LogNow(kChildCode);
  static uint32_t count, lo[256], hi[256], codes[256], data[256];
  count = 256;
  log->ReadMerged(&count, lo, hi, codes, data, nullptr);
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) found = found || codes[i] == kChildCode;
  if (!found) return 11;

  m->waitMicroSeconds(1000);
  m->waitClocks(1000000);

  void* own = m->createEvent(0, 0);
  if (!own || !m->setEvent(own) || m->eventWait(own, 1000) != 0 || m->eventWait(own, 0) != 258) return 12;
  if (!m->closeHandle(own)) return 13;
  // The parent's thread blocked on the shared event does not exist here.
  if (!m->setEvent(gSharedEvent) || m->eventWait(gSharedEvent, 0) != 0) return 14;
  return 0;
}

}  // namespace

int main() {
  QuvaneModule* module = LoadForScenario();
  if (!module) return 3;
  gSharedEvent = module->createEvent(0, 0);
  for (int i = 0; i < 8; ++i) StartWorker(module, i % 2 ? WorkerKind::kWrites : WorkerKind::kReads, i);
  std::thread(MergeLog, module->getLogEngine()).detach();
  std::thread(WaitOnSharedEvent, module).detach();
  // Every thread's first write allocates its record and lane; the forks come
  // after those (and the forking thread's own), so no parent thread is inside
  // the allocator at a fork: a sanitizer's allocator has no fork handler, and
  // a child would wait for ever on the lock such a thread held.
  module->getLogEngine()->LogNow(kChildCode - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    // _exit: a leak check at exit() would count what the parent's vanished threads held.
    if (pid == 0) _exit(ChildChecks(module));
    if (pid > 0) children.push_back(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int failed = kChildren - static_cast<int>(children.size());
  for (pid_t pid : children) {
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "child %d hung\n", static_cast<int>(pid));
      ++failed;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "child %d: %s %d\n", static_cast<int>(pid), WIFEXITED(status) ? "failed check" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      ++failed;
    }
  }
  std::fprintf(stderr, "%d of %d children failed\n", failed, kChildren);
  std::exit(failed == 0 ? 0 : 1);
}
