// quvane-probe stopped by SIGINT or SIGTERM in the middle of a run: it still
// reports, drops the sample the signal cut short, and leaves its outputs
// whole (and nothing else) behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json_value.h"
#include "latency_check.h"
#include "read_file.h"
#include "trace_check.h"

#ifndef QUVANE_PROBE_PATH
#error "QUVANE_PROBE_PATH names the probe under test"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> files;  // what the run left in its directory, sorted
};

// Starts the probe in a fresh directory, waits until its report has begun
// (its first line is out before the first period), lets it run for delay,
// sends the signal and waits (at most 60 s) for it to end.
ProbeRun RunAndSignal(const std::string& name, std::vector<std::string> args, int signal,
                 std::chrono::milliseconds delay) {
  const fs::path dir = fs::current_path() / (name + ".d");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
  // An earlier run's output would pass for this run's first line.
  fs::remove(out);
  fs::remove(err);
  args.insert(args.begin(), QUVANE_PROBE_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProbeRun run;
  if (child < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::string text;
    if (ReadWholeFile(out.string(), text) && text.find('\n') != std::string::npos) break;
    ended = waitpid(child, &run.status, WNOHANG) == child;
    std::this_thread::sleep_for(5ms);
  }
  if (!ended) {
    std::this_thread::sleep_for(delay);
    kill(child, signal);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = waitpid(child, &run.status, WNOHANG) == child;
      std::this_thread::sleep_for(5ms);
    }
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &run.status, 0);
    ADD_FAILURE() << name << ": the probe did not end within 60 s of the signal";
  }
  ReadWholeFile(out.string(), run.out);
  ReadWholeFile(err.string(), run.err);
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) run.files.push_back(e.path().filename().string());
  std::sort(run.files.begin(), run.files.end());
  return run;
}

void ExpectStoppedAndReported(const ProbeRun& run, const char* signalName) {
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0)
                                     << "\n" << run.out << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string("stopped by ") + signalName), std::string::npos) << run.out;
}

std::string Read(const std::string& name, const std::string& file) {
  std::string text;
  EXPECT_TRUE(ReadWholeFile(name + ".d/" + file, text)) << file;
  return text;
}

// A sleep cut short by the signal would end tens of milliseconds early; a
// whole period is at most a few milliseconds early even on a loaded machine.
constexpr long long kEarliestWholeSampleNs = -5000000;

// The two waits take turns, so a run stopped at any point compares them:
// both have samples, whichever wait the signal cut short.
TEST(ProbeSignals, LatencyStoppedEarlyOrLateComparesBothWaitsAndDropsTheCutSample) {
  struct Case {
    const char* name;
    int signal;
    const char* signalName;
    const char* periodUs;
    const char* periods;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      // 50 periods of 100 ms, each a quvane wait and a host sleep: stopped in the first tenth.
      {"signal_early", SIGINT, "SIGINT", "100000", "50", 350ms},
      // 30 periods of 20 ms: stopped after three quarters of the run.
      {"signal_late", SIGTERM, "SIGTERM", "20000", "30", 900ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = RunAndSignal(c.name, {"latency", "--period", c.periodUs, "--periods", c.periods, "--svg",
                                          "plot.svg", "--json", "figures.json"},
                                 c.signal, c.delay);
    ExpectStoppedAndReported(run, c.signalName);
    EXPECT_EQ(run.files, (std::vector<std::string>{"figures.json", "plot.svg"}));
    std::string error;
    long long minErrorNs = 0;
    EXPECT_TRUE(CheckLatencyJson(Read(c.name, "figures.json"), static_cast<uint32_t>(std::stoul(c.periods)), false,
                                 error, &minErrorNs))
        << error;
    EXPECT_GT(minErrorNs, kEarliestWholeSampleNs);
    EXPECT_EQ(run.out.find("no samples"), std::string::npos) << run.out;
    const std::optional<JsonValue> figures = ParseJson(Read(c.name, "figures.json"), error);
    ASSERT_TRUE(figures) << error;
    for (size_t s = 0; s < 2; ++s) {
      EXPECT_NE(figures->Find("series")->items.at(s).Find("count")->text, "0") << "series " << s;
    }
    EXPECT_NE(Read(c.name, "plot.svg").find("</svg>"), std::string::npos);
  }
}

TEST(ProbeSignals, TraceStoppedWritesTheStepsThatRan) {
  const ProbeRun run = RunAndSignal("signal_trace", {"trace", "--threads", "2", "--iterations", "100000", "--period",
                                                "1000", "--out", "trace.json"},
                               SIGTERM, 200ms);
  ExpectStoppedAndReported(run, "SIGTERM");
  EXPECT_EQ(run.files, std::vector<std::string>{"trace.json"});
  std::string error;
  EXPECT_TRUE(CheckWorkloadTrace(Read("signal_trace", "trace.json"), 2, 100000, false, error)) << error;
}

}  // namespace
