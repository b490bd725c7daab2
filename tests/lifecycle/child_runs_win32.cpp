/*
 * Starts the copies with CreateProcessA and polls their handles until each has ended or the
 * time-out terminates the rest. A null handle marks a slot that is finished or never started, and
 * each process handle is closed once, where its slot is cleared. The configuration file has a
 * fixed path, so the event source object writes and removes it only where the prefix is marked as
 * the tests' own.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_runs.h"
#include "dynamic_library.h"

namespace {
// Exit codes of the form 0xCxxxxxxx are Windows exception codes: a crash.
bool IsExceptionCode(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }
}  // namespace

std::vector<ChildRun> RunSideBySide(const std::string& program, const std::string& argument, int copies,
                                    std::chrono::seconds timeout, const char* /*preload: none on Windows*/) {
  const std::string path = DynamicLibrary::ExecutableDirectory() + "\\" + program;
  std::vector<ChildRun> runs(copies);
  std::vector<HANDLE> processes(copies, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < copies; ++i) {
    // The quotes keep a path with spaces together as the child's argv[0].
    std::string commandLine = "\"" + path + "\" " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      processes[i] = info.hProcess;
    }
  }
  for (int left = copies; left > 0;) {
    left = 0;
    for (int i = 0; i < copies; ++i) {
      if (!processes[i]) continue;
      if (WaitForSingleObject(processes[i], 0) != WAIT_OBJECT_0) {
        ++left;
        continue;
      }
      DWORD code = 0;
      GetExitCodeProcess(processes[i], &code);
      // long has 32 bits here, so an access violation, 0xC0000005, is reported as crashed with
      // -1073741819.
      runs[i] = {true, IsExceptionCode(code), static_cast<long>(code), std::chrono::steady_clock::now() - start};
      CloseHandle(processes[i]);
      processes[i] = nullptr;
    }
    if (left > 0 && std::chrono::steady_clock::now() - start > timeout) {
      for (HANDLE& process : processes) {
        if (!process) continue;
        TerminateProcess(process, 1);
        // TerminateProcess only requests the end; the wait ensures the process is gone before the
        // function returns.
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        process = nullptr;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return runs;
}

// The prefix's own file: the children of this test are the prefix's only users.
EventSourceOnForChildren::EventSourceOnForChildren(const char* moreLines) {
  // Both the variable and the marker file are required; otherwise path_ stays empty and On() is
  // false.
  if (!std::getenv("QUVANE_OWN_WINE_PREFIX") || !std::ifstream("c:/quvane-test-prefix")) return;
  path_ = "c:/zx-rt.ini";
  std::ofstream(path_) << "[SystemSettings]\nTimingEngineEventSource=1\n" << moreLines;
}

EventSourceOnForChildren::~EventSourceOnForChildren() {
  // Without this check, an object that wrote nothing would still try to remove a file.
  if (On()) std::remove(path_.c_str());
}
