// Start-up with a configuration file present while memory runs out: every
// allocation that start-up makes (through any allocator) refused in turn,
// each in a fresh child process so the counter is chosen anew there. No
// refusal may abort the process; a start-up that fails prints its line and
// leaves no engine; one that succeeds runs on the same counter as an
// unhindered start-up and with the configured ring size, or with the
// fallback and the line that says so.
// Beside it, the reader itself is shown to allocate nothing at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "log/per_cpu_log_engine.h"
#include "module/module_frame.h"
#include "platform/platform.h"
#include "profile_test_files.h"
#include "quvane/quvane.h"
#include "refusing_malloc.h"

namespace quvane::testing {
namespace {

struct Outcome {
  int attach = -1;
  bool engines = false;
  uint32_t logSize = 0;
  int64_t allocations = 0;
  char counter[32] = {};
  char output[128] = {};
};

// In the child: the attach with the n-th allocation refused (-1: none), its
// standard output caught in a file. Only what the attach itself allocates is
// counted and refused. An exception out of the attach ends the child as it
// would end a process whose loader hook threw: by std::terminate.
Outcome AttachInChild(int64_t n) noexcept {
  Outcome o;
  std::FILE* out = std::tmpfile();
  std::fflush(stdout);
  dup2(fileno(out), STDOUT_FILENO);
  RefuseAllocation(n);
  o.attach = ModuleEntry(kProcessAttach);
  o.allocations = AllocationsSinceArmed();
  RefuseAllocation(-1);
  std::fflush(stdout);
  const ssize_t got = pread(fileno(out), o.output, sizeof o.output - 1, 0);
  o.output[got > 0 ? got : 0] = '\0';
  o.engines = GetEngine__ZANDOVIR() != nullptr && GetLogEngine__ZANDOVIR() != nullptr;
  if (o.engines) {
    o.logSize = static_cast<PerCpuLogEngine*>(GetLogEngine__ZANDOVIR())->LogSize();
    std::snprintf(o.counter, sizeof o.counter, "%s", platform::CounterSourceName());
  }
  ModuleEntry(kProcessDetach);
  return o;
}

// Runs AttachInChild(n) in a child watched by a time-out; false (with the
// reason) when the child did not end normally.
bool RunChild(int64_t n, Outcome* o, std::string* failure) {
  int fds[2];
  if (pipe(fds) != 0) return *failure = "pipe", false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    const Outcome result = AttachInChild(n);
    _exit(write(fds[1], &result, sizeof result) == sizeof result ? 0 : 3);
  }
  close(fds[1]);
  const ssize_t got = read(fds[0], o, sizeof *o);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return *failure = std::string("killed by ") + strsignal(WTERMSIG(status)), false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof *o) return *failure = "no result", false;
  return true;
}

TEST(StartUpRefusal, EveryRefusedAllocationWithAConfigurationFile) {
  // A long path, so that no short-string buffer could hold a copy of it.
  ProfileFile file("quvane-start-up-refusal-with-a-long-name.ini", "[SystemSettings]\nTimingEngineLogSize=123\n");
  setenv("ZX_RT_INI", file.Path().c_str(), 1);
  Outcome reference;
  std::string failure;
  ASSERT_TRUE(RunChild(-1, &reference, &failure)) << failure;
  ASSERT_EQ(reference.attach, 1);
  ASSERT_EQ(reference.logSize, 123u);
  ASSERT_GT(reference.allocations, 0);

  for (int64_t n = 0; n < reference.allocations; ++n) {
    Outcome o;
    ASSERT_TRUE(RunChild(n, &o, &failure)) << "allocation " << n << ": " << failure;
    if (o.attach == 1) {
      EXPECT_TRUE(o.engines) << n;
      EXPECT_STREQ(o.counter, reference.counter) << n;
      if (o.logSize == 10u) {
        EXPECT_STREQ(o.output, "Log engine: TimingEngineLogSize=123 could not be had; rings of 10 entries instead\n")
            << n;
      } else {
        EXPECT_EQ(o.logSize, 123u) << n;
        EXPECT_STREQ(o.output, "") << n;
      }
    } else {
      EXPECT_TRUE(std::strcmp(o.output, "Log engine initialization FAILED!\n") == 0 ||
                  std::strcmp(o.output, "iTSCEvent_Initialize_C FAILED!\n") == 0)
          << n << ": " << o.output;
      EXPECT_FALSE(o.engines) << n;
    }
  }
  unsetenv("ZX_RT_INI");
  std::printf("allocations of start-up: %lld, each refused once; counter %s\n",
              static_cast<long long>(reference.allocations), reference.counter);
}

// The reader holds what it must and no more: a file of any size, with lines
// of any length, is read without one allocation.
TEST(ConfigurationReader, ReadingAnyFileAllocatesNothing) {
  std::string contents = "[SystemSettings]\n" + std::string(100000, ' ') + "x=1\n";
  while (contents.size() < 20u * 1000 * 1000) contents += "; comment\n";
  contents += "TimingEngineLogSize=" + std::string(100000, ' ') + "24\n";
  ProfileFile file("quvane-read-allocates-nothing.ini", contents);
  setenv("ZX_RT_INI", file.Path().c_str(), 1);
  RefuseAllocation(-1);
  const uint32_t size =
      platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", 5000, platform::ConfigurationFilePath());
  const int64_t allocations = AllocationsSinceArmed();
  unsetenv("ZX_RT_INI");
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace quvane::testing
