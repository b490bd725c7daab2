#include <io.h>
#include <windows.h>

#include <atomic>

#include "console.h"

namespace {
std::atomic<bool> gStopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  gStopRequested.store(true, std::memory_order_relaxed);
  return TRUE;
}
}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopRequested() { return gStopRequested.load(std::memory_order_relaxed); }

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }
