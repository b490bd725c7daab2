#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "child_runs.h"
#include "dynamic_library.h"

extern char** environ;

std::vector<ChildRun> RunSideBySide(const std::string& program, const std::string& argument, int copies,
                                    std::chrono::seconds timeout) {
  const std::string path = DynamicLibrary::ExecutableDirectory() + "/" + program;
  std::vector<ChildRun> runs(copies);
  std::vector<pid_t> pids(copies, -1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < copies; ++i) {
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    if (posix_spawn(&pids[i], path.c_str(), nullptr, nullptr, argv, environ) != 0) pids[i] = -1;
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
      runs[i] = {true, WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                 std::chrono::steady_clock::now() - start};
      pids[i] = -1;
    }
    if (left > 0 && std::chrono::steady_clock::now() - start > timeout) {
      for (pid_t& pid : pids) {
        if (pid < 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return runs;
}
