/*
 * Backs the same probe calls with the Win32 API, where failure reasons are numeric GetLastError
 * codes instead of text. Device detection needs real work here, because a name such as NUL looks
 * like an ordinary path; an output to one is then written straight, not renamed into place. Memory
 * locking reports failure on every call.
 */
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
  // Widens byte by byte, stopping after 63 characters so that the terminating zero remains. The
  // unsigned cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i + 1 < sizeof wide / sizeof wide[0] && name[i]; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  set(GetCurrentThread(), wide);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails; the temporary file lies beside
  // its target, so a rename suffices.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  error = "MoveFileExA failed with error " + std::to_string(GetLastError());
  return false;
}

bool IsDeviceName(const std::string& path) {
  // Access 0 asks only for attributes, and OPEN_EXISTING keeps the test from creating the file.
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// Windows names no standard output by a path of its own.
bool IsStandardOutputTarget(const std::string&) { return false; }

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
  // The mask has one bit per processor: 3 gives 8. The call returns the previous mask, or zero on
  // failure.
  if (processor < 64 && SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << processor) != 0) return true;
  error = "cannot run on processor " + std::to_string(processor) + ": error " + std::to_string(GetLastError());
  return false;
}
