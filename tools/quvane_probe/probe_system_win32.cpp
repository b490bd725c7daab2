#include <windows.h>

#include <string>

#include "probe_system.h"

uint32_t ProcessId() { return GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void NameCurrentThread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
  if (!set) return;
  wchar_t wide[64] = {};
  for (size_t i = 0; i + 1 < sizeof wide / sizeof wide[0] && name[i]; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  set(GetCurrentThread(), wide);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  error = "MoveFileExA failed with error " + std::to_string(GetLastError());
  return false;
}

bool SetRealTimePriority(uint32_t, std::string& error) {
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return true;
  error = "cannot raise the thread's priority: error " + std::to_string(GetLastError());
  return false;
}

std::string RealTimePriorityName(uint32_t) { return "time-critical thread priority (Windows has no SCHED_FIFO)"; }

bool LockAllMemory(std::string& error) {
  error = "cannot lock memory: Windows has no mlockall";
  return false;
}

bool PinToProcessor(uint32_t processor, std::string& error) {
  if (processor < 64 && SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << processor) != 0) return true;
  error = "cannot run on processor " + std::to_string(processor) + ": error " + std::to_string(GetLastError());
  return false;
}
