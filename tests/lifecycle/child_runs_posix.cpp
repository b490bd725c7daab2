/*
 * Spawns all the copies, then polls them from one thread until each is reaped or the time-out
 * kills the rest. A pid of -1 marks a slot with nothing left to wait for; a child that never
 * started or was killed keeps its ChildRun defaults. The event source object acts through this
 * process's environment, so it must be alive when RunSideBySide copies that environment for the
 * children.
 */
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "child_runs.h"
#include "dynamic_library.h"

extern char** environ;

namespace {

// The test's environment, with LD_PRELOAD set to preload when it is given. A
// sanitizer's runtime would refuse to come after the preloaded library: it is
// then told not to check.
std::vector<std::string> ChildEnvironment(const char* preload) {
  std::vector<std::string> variables;
  std::string asanOptions = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** v = environ; *v; ++v) {
    const std::string variable = *v;
    // An inherited LD_PRELOAD is dropped, so that the child does not get two entries of one name.
    if (preload && variable.rfind("LD_PRELOAD=", 0) == 0) continue;
    if (preload && variable.rfind("ASAN_OPTIONS=", 0) == 0) {
      // Options are joined by colons, which keeps those already set: ASAN_OPTIONS=a=1 becomes
      // ASAN_OPTIONS=a=1:verify_asan_link_order=0.
      asanOptions = variable + ":verify_asan_link_order=0";
      continue;
    }
    variables.push_back(variable);
  }
  if (preload) {
    variables.push_back(std::string("LD_PRELOAD=") + preload);
    variables.push_back(asanOptions);
  }
  return variables;
}

}  // namespace

std::vector<ChildRun> RunSideBySide(const std::string& program, const std::string& argument, int copies,
                                    std::chrono::seconds timeout, const char* preload) {
  const std::string path = DynamicLibrary::ExecutableDirectory() + "/" + program;
  std::vector<std::string> variables = ChildEnvironment(preload);
  std::vector<char*> environment;
  // These pointers lead into the strings of variables, which must stay unchanged until the last
  // spawn.
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::vector<ChildRun> runs(copies);
  std::vector<pid_t> pids(copies, -1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < copies; ++i) {
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    if (posix_spawn(&pids[i], path.c_str(), nullptr, nullptr, argv, environment.data()) != 0) pids[i] = -1;
  }
  for (int left = copies; left > 0;) {
    left = 0;
    for (int i = 0; i < copies; ++i) {
      if (pids[i] < 0) continue;
      int status = 0;
      if (waitpid(pids[i], &status, WNOHANG) == 0) {
        ++left;
        continue;
      }
      // A signal's number takes the place of the exit code: a child that calls abort() gives
      // crashed and SIGABRT's number.
      runs[i] = {true, WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                 std::chrono::steady_clock::now() - start};
      pids[i] = -1;
    }
    if (left > 0 && std::chrono::steady_clock::now() - start > timeout) {
      for (pid_t& pid : pids) {
        if (pid < 0) continue;
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
        waitpid(pid, nullptr, 0);
        pid = -1;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return runs;
}

EventSourceOnForChildren::EventSourceOnForChildren(const char* moreLines)
    : path_(std::string(P_tmpdir) + "/quvane-event-source-" + std::to_string(getpid()) + ".ini") {
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // child starts.
  std::ofstream(path_) << "[SystemSettings]\nTimingEngineEventSource=1\n" << moreLines;
  setenv("ZX_RT_INI", path_.c_str(), 1);
}

EventSourceOnForChildren::~EventSourceOnForChildren() {
  unsetenv("ZX_RT_INI");
  std::remove(path_.c_str());
}
