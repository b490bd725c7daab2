// Benchmark threads pinned to distinct processors (Linux affinity).
#ifndef QUVANE_BENCH_PINNED_FOR_RUN_H
#define QUVANE_BENCH_PINNED_FOR_RUN_H

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <vector>

// Pins a benchmark thread to the processor of its index among those the
// process may use, for the length of one run, and gives the old mask back.
class PinnedForRun {
 public:
  explicit PinnedForRun(const benchmark::State& state) {
    pthread_getaffinity_np(pthread_self(), sizeof previous_, &previous_);
    const std::vector<int>& cpus = AllowedProcessors();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpus[static_cast<size_t>(state.thread_index()) % cpus.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  ~PinnedForRun() { pthread_setaffinity_np(pthread_self(), sizeof previous_, &previous_); }

  static const std::vector<int>& AllowedProcessors() {
    static const std::vector<int> cpus = [] {
      cpu_set_t set;
      sched_getaffinity(0, sizeof set, &set);
      std::vector<int> allowed;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
      return allowed;
    }();
    return cpus;
  }

 private:
  cpu_set_t previous_;
};

#endif
