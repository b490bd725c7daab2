// The processor's time-stamp counter as a stopwatch for short stretches: its
// ticks are converted to nanoseconds at the rate measured against
// steady_clock over the stopwatch's life (under Windows steady_clock counts in
// 100 ns steps and is a system call, too coarse and too dear to time a
// stretch of a few microseconds).
#ifndef QUVANE_BENCH_TICK_STOPWATCH_H
#define QUVANE_BENCH_TICK_STOPWATCH_H

#include <x86intrin.h>

#include <chrono>
#include <cstdint>

class TickStopwatch {
 public:
  static uint64_t Ticks() { return __rdtsc(); }
  // Nanoseconds per tick over the stopwatch's life so far; call it after
  // the stretches are timed, the longer the life the closer the rate.
  double NsPerTick() const {
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    return ns / static_cast<double>(Ticks() - startTicks_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  uint64_t startTicks_ = Ticks();
};

#endif
