// A run's real time per iteration in nanoseconds, whatever unit it reports in.
#ifndef QUVANE_BENCH_REAL_TIME_NS_H
#define QUVANE_BENCH_REAL_TIME_NS_H

#include <benchmark/benchmark.h>

inline double RealTimeNs(const benchmark::BenchmarkReporter::Run& run) {
  return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
         benchmark::GetTimeUnitMultiplier(run.time_unit);
}

#endif
