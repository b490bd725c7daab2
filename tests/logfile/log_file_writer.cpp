// A program that logs from several threads into the library's log file and
// then dies as it is told: each thread logs its own sequence, and after each
// write stores how many it completed in a progress file that outlives the
// process, so a test can check what a reader recovers against what was done.
//
// log_file_writer PROGRESS THREADS WRITES MODE DELAY_MS
//   MODE hold: wait to be killed once every thread is done; exit: return;
//   slow: the same as exit, pausing 1 ms every 100 writes instead of 0.1 ms;
//   kill, segv, abort: end by SIGKILL, SIGSEGV or abort() DELAY_MS after
//   the threads started (Windows: TerminateProcess for kill).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "progress_map.h"
#include "quvane_module.h"

namespace {

// The code of thread t's entries; bits 8-15 are the merged read's.
uint32_t CodeOf(uint32_t thread) { return (thread + 1) << 16 | 0x5Au; }

void Crash(const std::string& mode) {
  if (mode == "abort") std::abort();
#ifdef _WIN32
  if (mode == "kill") TerminateProcess(GetCurrentProcess(), 9);
#else
  if (mode == "kill") std::raise(SIGKILL);
#endif
  std::raise(SIGSEGV);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: log_file_writer PROGRESS THREADS WRITES MODE DELAY_MS\n");
    return 2;
  }
  const uint32_t threads = static_cast<uint32_t>(std::atoi(argv[2]));
  const uint32_t writes = static_cast<uint32_t>(std::atoi(argv[3]));
  const std::string mode = argv[4];
  const int delayMs = std::atoi(argv[5]);
  const int pauseUs = mode == "slow" ? 1000 : 100;
  ProgressMap progress(argv[1], threads);
  QuvaneModule module;
  if (!progress.Words() || !module.Load(QUVANE_DEFAULT_LIBRARY)) {
    std::fprintf(stderr, "log_file_writer: %s\n", progress.Words() ? module.error.c_str() : "no progress file");
    return 1;
  }
  TimingEngine* engine = module.getEngine();
  LogEngine* log = module.getLogEngine();
  if (!engine || !log) return 1;
  log->SetEnabled(1);
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (uint32_t seq = 0; seq < writes; ++seq) {
        Time64 now;
        engine->ReadGlobalTime(&now);
        log->LogWithData(&now, seq, CodeOf(t));
        progress.Words()[t].store(seq + 1, std::memory_order_release);
        if (seq % 100 == 99) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
      }
    });
  }
  if (mode == "kill" || mode == "segv" || mode == "abort") {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    Crash(mode);
  }
  for (std::thread& w : workers) w.join();
  if (mode == "hold") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}
