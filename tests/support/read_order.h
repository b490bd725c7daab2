// Checks of the order of time reads across threads on chosen processors, for
// the counter test and the counter benchmark.
#ifndef QUVANE_TESTS_SUPPORT_READ_ORDER_H
#define QUVANE_TESTS_SUPPORT_READ_ORDER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "pin_thread.h"

namespace quvane::testing {

// A thread on writerCpu publishes a stream of reads, raising a sequence
// number (release) after storing each; a thread on readerCpu takes the
// latest number (acquire) and reads at once, without spinning in between.
// There a counter read that runs ahead of the load before it shows up.
// Returns how many of the reader's reads were earlier than the read their
// number announced. The stream never wraps, so every announced read is
// still in place.
template <typename Read>
long StreamReversals(Read read, int writerCpu, int readerCpu, uint64_t stream) {
  const auto times = std::make_unique<std::atomic<uint64_t>[]>(stream + 1);
  std::atomic<uint64_t> published{0};
  std::atomic<bool> readerReady{false};
  long reversals = 0;
  std::thread writer([&] {
    PinTo(writerCpu);
    while (!readerReady.load(std::memory_order_acquire)) {
    }
    for (uint64_t i = 1; i <= stream; ++i) {
      times[i].store(read(), std::memory_order_relaxed);
      published.store(i, std::memory_order_release);
    }
  });
  std::thread reader([&] {
    PinTo(readerCpu);
    readerReady.store(true, std::memory_order_release);
    for (uint64_t seen = 0; seen < stream;) {
      seen = published.load(std::memory_order_acquire);
      const uint64_t t = read();
      if (seen != 0 && t < times[seen].load(std::memory_order_relaxed)) ++reversals;
    }
  });
  writer.join();
  reader.join();
  return reversals;
}

}  // namespace quvane::testing

#endif
