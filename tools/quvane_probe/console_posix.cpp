/*
 * Turns SIGINT and SIGTERM into a request that the program polls: the handler stores the signal's
 * number in one atomic, and the readers load it, with 0 meaning that nothing asked to stop.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace {
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Does nothing but a lock-free store, as few calls are allowed inside a signal handler; a later
// signal overwrites the number.
void OnStopSignal(int signal) { gStopSignal.store(signal, std::memory_order_relaxed); }
}  // namespace

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep in progress returns early, so the stop is prompt.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return gStopSignal.load(std::memory_order_relaxed) != 0; }

const char* StopReason() {
  switch (gStopSignal.load(std::memory_order_relaxed)) {
    case 0: return "";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

bool TerminalTakesEscapes(FILE* stream) { return IsTerminal(stream); }
