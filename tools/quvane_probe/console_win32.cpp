/*
 * Keeps the latest console event that asked to stop in one atomic, written by the control handler
 * and polled by the readers.
 */
#include <io.h>
#include <windows.h>

#include <atomic>

#include "console.h"

namespace {
// CTRL_C_EVENT is itself 0, so zero cannot stand for no request.
constexpr DWORD kNoStop = 0xFFFFFFFF;
std::atomic<DWORD> gStopEvent{kNoStop};

BOOL WINAPI OnConsoleControl(DWORD type) {
  // FALSE passes other events, such as closing the console, on to the next handler.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  gStopEvent.store(type, std::memory_order_relaxed);
  return TRUE;
}
}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopRequested() { return gStopEvent.load(std::memory_order_relaxed) != kNoStop; }

const char* StopReason() {
  switch (gStopEvent.load(std::memory_order_relaxed)) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    default: return "";
  }
}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool TerminalTakesEscapes(FILE* stream) {
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // Or-ing keeps the console's other mode flags as they were.
  return IsTerminal(stream) && GetConsoleMode(console, &mode) &&
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
