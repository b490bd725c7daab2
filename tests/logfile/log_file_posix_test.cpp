// The log file on Linux: a writer killed at random moments leaves every
// completed write to the reader and nothing wrong; a torn write is left out;
// a follower counts what it missed; a path that is not a new regular file of
// the user's is refused and the log stays in memory.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/profile_test_files.h"
#include "log/cpu_log.h"
#include "log/per_cpu_log_engine.h"
#include "log_file_check.h"
#include "module/module_frame.h"
#include "progress_map.h"
#include "support/forked_child.h"

namespace quvane::testing {
namespace {

constexpr uint32_t kThreads = 8;

// A directory of the test's own, with the configuration naming a log file in it.
class LogFileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    Configure(200000);
  }
  void TearDown() override {
    unsetenv("ZX_RT_INI");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void Configure(uint32_t size, const std::string& logPath = "") {
    std::ofstream(Ini()) << "[SystemSettings]\nTimingEngineLogSize=" << size
                         << "\nTimingEngineLogFile=" << (logPath.empty() ? Log() : logPath) << "\n";
    setenv("ZX_RT_INI", Ini().c_str(), 1);
  }
  std::string Ini() const { return (dir_ / "zx-rt.ini").string(); }
  std::string Log() const { return (dir_ / "trace.log").string(); }
  std::string Progress() const { return (dir_ / "progress").string(); }

  // Runs the writer in a child watched with a time-out; its result as RunInForkedChild gives it.
  int RunWriter(const std::string& mode, uint32_t writes, int delayMs, std::chrono::milliseconds timeout) {
    const std::string threads = std::to_string(kThreads), count = std::to_string(writes),
                      delay = std::to_string(delayMs), progress = Progress();
    return RunInForkedChild(
        [&] {
          // A sanitizer's runtime would catch SIGSEGV and exit instead of dying by it.
          for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* before = std::getenv(name);
            setenv(name, (std::string(before ? before : "") + ":handle_segv=0").c_str(), 1);
          }
          execl(QUVANE_LOG_FILE_WRITER, QUVANE_LOG_FILE_WRITER, progress.c_str(), threads.c_str(), count.c_str(),
                mode.c_str(), delay.c_str(), static_cast<char*>(nullptr));
          return 127;
        },
        timeout);
  }
  std::vector<uint32_t> Done() const {
    ProgressMap progress(Progress().c_str(), kThreads);
    std::vector<uint32_t> done;
    for (uint32_t t = 0; t < kThreads; ++t) done.push_back(progress.Words()[t].load());
    return done;
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ProcessOwnName("quvane-log-file");
};

// SIGKILL, SIGSEGV and abort at a random moment while the eight threads
// write, and a hang that the watchdog (the time-out) kills.
TEST_F(LogFileRun, EveryCompletedWriteIsRecoveredAfterTheWriterDies) {
  struct Ending {
    const char* mode;
    int runs;
  };
  std::mt19937 random(std::random_device{}());
  for (const Ending& ending : {Ending{"kill", 20}, Ending{"segv", 3}, Ending{"abort", 3}, Ending{"hold", 1}}) {
    for (int run = 0; run < ending.runs; ++run) {
      std::filesystem::remove(Progress());
      const int delayMs = std::uniform_int_distribution<int>(0, 25)(random);
      const bool hold = std::string(ending.mode) == "hold";
      const int result = RunWriter(ending.mode, 20000, delayMs, std::chrono::milliseconds(hold ? 500 : 10000));
      ASSERT_EQ(result, hold ? kChildHung : kChildKilledBySignal) << ending.mode;
      const std::string out = RunProbe("log " + Log());
      ASSERT_FALSE(out.empty()) << ending.mode << " run " << run;
      const std::vector<ReadEntry> entries = ParseEntries(out);
      const std::vector<uint32_t> done = Done();
      EXPECT_EQ(CheckRecovered(entries, done), "") << ending.mode << " after " << delayMs << " ms";
    }
  }
}

// A write that claimed the oldest slot of a wrapped ring and stored one word
// when its process died: the reader leaves that slot out, and gives the rest.
TEST_F(LogFileRun, ATornWriteIsLeftOut) {
  Configure(64);
  const int result = RunInForkedChild([] {
    PerCpuLogEngine* engine = PerCpuLogEngine::Create();
    if (!engine || !engine->InLogFile()) return 1;
    engine->SetEnabled(1);
    for (uint32_t seq = 0; seq < 100; ++seq) {
      const Time64 time{1000 + seq, 0};
      engine->LogWithData(&time, seq, 1u << 16 | 0x5Au);
    }
    CpuLog* ring = engine->ThreadRing(engine->ActiveBank() != 0 ? 1 : 0);
    if (!ring) return 2;
    const uint64_t next = ring->Advance(ring->position.load());
    ring->claimed.store(next);
    ring->entries.load()[RingState::Unfold(next).writeIndex - 1].timeLo.store(7);
    _exit(0);
  });
  ASSERT_EQ(result, 0);
  const std::string out = RunProbe("log " + Log());
  const std::vector<ReadEntry> entries = ParseEntries(out);
  // 64 held (36 ... 99), the oldest of them torn.
  ASSERT_EQ(entries.size(), 63u) << out;
  for (uint32_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].data, 37 + i);
  EXPECT_NE(out.find("written 100, held 64, overwritten 36, one write torn"), std::string::npos) << out;
}

// A fork's child keeps the engine but writes into a private copy: the
// parent's file holds the parent's entries only, whole.
TEST_F(LogFileRun, AForkedChildWritesNothingIntoTheFile) {
  PerCpuLogEngine* engine = PerCpuLogEngine::Create();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->InLogFile());
  engine->SetEnabled(1);
  uint32_t seq = 0;
  auto write = [&](uint32_t code, uint32_t count, uint32_t* next) {
    for (uint32_t k = 0; k < count; ++k, ++*next) {
      const Time64 time{1000 + *next, 0};
      engine->LogWithData(&time, *next, code);
    }
  };
  write(1u << 16 | 0x5Au, 1000, &seq);
  EXPECT_EQ(RunInForkedChild([&] {
              uint32_t childSeq = seq;
              write(2u << 16 | 0x5Au, 5000, &childSeq);
              engine->Resize(1000);  // releases and takes storage: none of it the file's
              write(2u << 16 | 0x5Au, 500, &childSeq);
              return 0;
            }),
            0);
  write(1u << 16 | 0x5Au, 1000, &seq);
  engine->Destroy(1);
  const std::vector<ReadEntry> entries = ParseEntries(RunProbe("log " + Log()));
  EXPECT_EQ(CheckRecovered(entries, {2000}), "");
}

// A follower beside eight writers: it shows each thread's entries in order,
// never twice, and what it shows and counts as overwritten make up every write.
TEST_F(LogFileRun, AFollowerShowsOrCountsEveryWrite) {
  for (const uint32_t size : {400000u, 1024u}) {
    Configure(size);
    std::filesystem::remove(Log());
    std::filesystem::remove(Progress());
    // From the writers' first entry on (the file is laid out by then) until
    // stopped by SIGTERM once the writer is done.
    const std::string output = (dir_ / "followed").string();
    pid_t follower = 0;
    std::thread starter([&] {
      for (uint32_t first = 0; first == 0; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        std::ifstream(Progress(), std::ios::binary).read(reinterpret_cast<char*>(&first), sizeof first);
      }
      follower = fork();
      if (follower == 0) {
        if (!std::freopen(output.c_str(), "w", stdout)) _exit(126);
        execl(QUVANE_PROBE, QUVANE_PROBE, "log", Log().c_str(), "--follow", static_cast<char*>(nullptr));
        _exit(127);
      }
    });
    const int result = RunWriter("slow", 20000, 0, std::chrono::seconds(10));
    starter.join();
    ASSERT_EQ(result, 0);
    ASSERT_GT(follower, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll after the last write
    kill(follower, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(follower, &status, 0), follower);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream read(output);
    const std::string followed(std::istreambuf_iterator<char>(read), {});
    std::vector<int64_t> last(kThreads, -1);
    uint64_t shown = 0;
    for (const ReadEntry& e : ParseEntries(followed)) {
      const uint32_t thread = (e.code >> 16) - 1;
      ASSERT_LT(thread, kThreads);
      EXPECT_GT(static_cast<int64_t>(e.data), last[thread]) << "size " << size;
      last[thread] = e.data;
      ++shown;
    }
    unsigned long long reported = 0, missed = 0;
    const size_t at = followed.find("# followed: ");
    ASSERT_NE(at, std::string::npos) << followed;
    ASSERT_EQ(std::sscanf(followed.c_str() + at, "# followed: %llu entries shown, %llu overwritten", &reported,
                          &missed), 2);
    EXPECT_EQ(reported, shown);
    EXPECT_EQ(shown + missed, uint64_t{kThreads} * 20000) << "size " << size;
    if (size == 400000u) {
      EXPECT_EQ(missed, 0u);
    }
  }
}

// What stands at the path is never followed or replaced: the log works in
// memory and says why. A regular file of the user's is kept as .prev.
TEST_F(LogFileRun, APathThatIsNotANewFileOfTheUsersIsRefused) {
  const std::string target = (dir_ / "target").string();
  std::ofstream(target) << "keep";
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& target);
    platform::FileRefusal refusal;
  };
  const Case cases[] = {
      {"symlink", [](const std::string& p, const std::string& t) { (void)symlink(t.c_str(), p.c_str()); },
       platform::FileRefusal::kNotRegular},
      {"dangling symlink",
       [](const std::string& p, const std::string& t) { (void)symlink((t + ".none").c_str(), p.c_str()); },
       platform::FileRefusal::kNotRegular},
      {"fifo", [](const std::string& p, const std::string&) { (void)mkfifo(p.c_str(), 0600); },
       platform::FileRefusal::kNotRegular},
      {"directory", [](const std::string& p, const std::string&) { (void)mkdir(p.c_str(), 0700); },
       platform::FileRefusal::kNotRegular},
      {"another user's file",
       [](const std::string& p, const std::string&) {
         std::ofstream(p) << "theirs";
         (void)chown(p.c_str(), 65534, 65534);
       },
       geteuid() == 0 ? platform::FileRefusal::kOtherOwner : platform::FileRefusal::kNone},
  };
  for (const Case& c : cases) {
    const std::string path = (dir_ / c.name).string();
    c.make(path, target);
    Configure(5000, path);
    PerCpuLogEngine* engine = PerCpuLogEngine::Create();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->LogFileRefused(), c.refusal) << c.name;
    EXPECT_EQ(engine->InLogFile(), c.refusal == platform::FileRefusal::kNone) << c.name;
    engine->Destroy(1);
  }
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  // The user's own file of an earlier run: set aside, and a new one made.
  Configure(5000);
  std::ofstream(Log()) << "earlier";
  PerCpuLogEngine* engine = PerCpuLogEngine::Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->InLogFile());
  engine->Destroy(1);
  std::ifstream previous(Log() + ".prev");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(previous), {}), "earlier");
  struct stat st;
  ASSERT_EQ(stat(Log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file-size limit and a full file system: refused at start-up (never
// SIGXFSZ or SIGBUS later), the log in memory, one line from the module. A
// file system that fills later refuses the rings' growth, which is counted.
TEST_F(LogFileRun, NoRoomForTheFileLeavesTheLogInMemory) {
  Configure(5000, dir_.string());
  const std::string output = (dir_ / "stdout").string();
  ASSERT_EQ(RunInForkedChild([&] {
              if (!std::freopen(output.c_str(), "w", stdout)) return 1;
              const int attached = ModuleEntry(kProcessAttach);
              ModuleEntry(kProcessDetach);
              return attached == 1 ? 0 : 2;
            }),
            0);
  std::ifstream printed(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}),
            "Log engine: TimingEngineLogFile could not be had (the path is not a regular file (a link, device, FIFO "
            "or directory)); the log is in memory\n");
  Configure(5000);
  EXPECT_EQ(RunInForkedChild([] {
              const struct rlimit limit{1 << 20, 1 << 20};
              setrlimit(RLIMIT_FSIZE, &limit);
              PerCpuLogEngine* engine = PerCpuLogEngine::Create();
              return engine && !engine->InLogFile() && engine->LogFileRefused() == platform::FileRefusal::kTooLarge
                         ? 0
                         : 1;
            }),
            0);
  const std::filesystem::path small = dir_ / "small";
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  Configure(100000, (small / "trace.log").string());
  PerCpuLogEngine* engine = PerCpuLogEngine::Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->InLogFile());
  EXPECT_EQ(engine->LogFileRefused(), platform::FileRefusal::kNoSpace);
  engine->Destroy(1);
  umount(small.c_str());
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k"), 0);
  engine = PerCpuLogEngine::Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->InLogFile());
  engine->SetEnabled(1);
  for (uint32_t seq = 0; seq < 100000; ++seq) {
    const Time64 time{seq, 0};
    engine->LogWithData(&time, seq, 1);
  }
  EXPECT_GT(engine->LaneGrowthsRefused(), 0u);
  engine->Destroy(1);
  umount(small.c_str());
}

}  // namespace
}  // namespace quvane::testing
