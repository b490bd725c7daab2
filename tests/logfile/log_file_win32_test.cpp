// The log file on Windows: the mapping is made and read back, and a writer
// ended by TerminateProcess at a random moment leaves every completed write
// to the reader and nothing wrong.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/profile_test_files.h"
#include "log/per_cpu_log_engine.h"
#include "log_file_check.h"
#include "progress_map.h"

namespace quvane::testing {
namespace {

constexpr uint32_t kThreads = 8;
constexpr const char* kLog = "c:/quvane-test-trace.log";
constexpr const char* kProgress = "c:/quvane-test-progress";

uint32_t FirstProgressWord() {
  uint32_t first = 0;
  std::ifstream(kProgress, std::ios::binary).read(reinterpret_cast<char*>(&first), sizeof first);
  return first;
}

// Starts the writer; null when it cannot be started.
HANDLE StartWriter(const std::string& mode, int delayMs) {
  std::string line = "\"" + BesideTest(QUVANE_LOG_FILE_WRITER) + "\" " + kProgress + " " + std::to_string(kThreads) +
                     " 20000 " + mode + " " + std::to_string(delayMs);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

std::vector<uint32_t> Done() {
  ProgressMap progress(kProgress, kThreads);
  std::vector<uint32_t> done;
  for (uint32_t t = 0; t < kThreads; ++t) done.push_back(progress.Words() ? progress.Words()[t].load() : 0);
  return done;
}

// TerminateProcess from outside at a random moment while the threads write,
// and from inside (the writer's own call).
TEST(LogFileWindows, EveryCompletedWriteIsRecoveredAfterTerminateProcess) {
  ConfigurationFile configuration(std::string("[SystemSettings]\nTimingEngineLogSize=200000\nTimingEngineLogFile=") +
                                  kLog + "\n");
  if (!configuration.Written()) GTEST_SKIP() << "c:/zx-rt.ini may be a user's file here: not a test prefix";
  std::mt19937 random(std::random_device{}());
  for (const char* mode : {"hold", "hold", "hold", "kill"}) {
    std::remove(kProgress);
    const int delayMs = std::uniform_int_distribution<int>(0, 25)(random);
    const HANDLE writer = StartWriter(mode, delayMs);
    ASSERT_NE(writer, nullptr);
    if (std::string(mode) == "hold") {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (FirstProgressWord() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      TerminateProcess(writer, 9);
    }
    ASSERT_EQ(WaitForSingleObject(writer, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(writer, &code);
    CloseHandle(writer);
    EXPECT_EQ(code, 9u) << mode;
    const std::string out = RunProbe(std::string("log ") + kLog);
    ASSERT_FALSE(out.empty()) << mode;
    EXPECT_NE(out.find("counter QueryPerformanceCounter"), std::string::npos) << out.substr(0, 400);
    EXPECT_EQ(CheckRecovered(ParseEntries(out), Done()), "") << mode << " after " << delayMs << " ms";
  }
  std::remove(kProgress);
  std::remove(kLog);
  std::remove((std::string(kLog) + ".prev").c_str());
}

// A directory at the path is refused; the log works in memory.
TEST(LogFileWindows, ADirectoryAtThePathIsRefused) {
  const std::string directory = "c:/quvane-test-log-directory";
  std::filesystem::create_directories(directory);
  ConfigurationFile configuration("[SystemSettings]\nTimingEngineLogFile=" + directory + "\n");
  if (!configuration.Written()) GTEST_SKIP() << "c:/zx-rt.ini may be a user's file here: not a test prefix";
  PerCpuLogEngine* engine = PerCpuLogEngine::Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->InLogFile());
  EXPECT_EQ(engine->LogFileRefused(), platform::FileRefusal::kNotRegular);
  engine->Destroy(1);
  std::filesystem::remove(directory);
}

}  // namespace
}  // namespace quvane::testing
