#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace {
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnInterrupt(int) { gStopRequested.store(true, std::memory_order_relaxed); }
}  // namespace

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep in progress returns early, so the stop is prompt.
  sigaction(SIGINT, &action, nullptr);
}

bool StopRequested() { return gStopRequested.load(std::memory_order_relaxed); }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }
