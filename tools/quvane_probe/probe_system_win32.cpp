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

bool IsDeviceName(const std::string& path) {
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// Windows names no standard output by a path of its own.
bool IsStandardOutputTarget(const std::string&) { return false; }

SystemDescription DescribeSystem() {
  SystemDescription d;
  d.sysname = "Windows";
  // RtlGetVersion tells the version GetVersionEx hides from programs without a manifest.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (get && get(&version) == 0) {
    d.release = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
    d.version = "build " + std::to_string(version.dwBuildNumber);
  }
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) d.nodename = name;
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: d.machine = "x86_64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: d.machine = "aarch64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: d.machine = "i686"; break;
    default: d.machine = "unknown";
  }
  d.processors = info.dwNumberOfProcessors;
  return d;
}

std::string LibraryFileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::string block(size, '\0');
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) {
    return "";
  }
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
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
