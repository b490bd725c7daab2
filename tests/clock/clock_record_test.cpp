// The last-read line keeps the latest time when reads race on it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "clock/clock_record.h"

namespace quvane {
namespace {

// A line on which another read's store lands right after the first load:
// the interleaving of a read preempted between its load and its store (or
// one that moved to another processor after its counter read).
struct LineStoredAfterFirstLoad {
  std::atomic<uint64_t> value;
  uint64_t otherRead;
  bool landed = false;

  uint64_t load(std::memory_order order) {
    const uint64_t seen = value.load(order);
    if (!landed) {
      landed = true;
      value.store(otherRead, std::memory_order_relaxed);
    }
    return seen;
  }
  void store(uint64_t ns, std::memory_order order) { value.store(ns, order); }
  bool compare_exchange_weak(uint64_t& expected, uint64_t ns, std::memory_order order) {
    return value.compare_exchange_weak(expected, ns, order);
  }
};

TEST(ClockRecord, RaceOnTheLineKeepsTheLatestTime) {
  struct Case {
    uint64_t line, read, otherRead, kept;
  } cases[] = {
      {100, 200, 300, 300},  // the other read is later: this one must not put back 200
      {100, 200, 150, 200},  // the other read is earlier: this one raises past it
      {100, 50, 300, 300},   // this read is behind the line: nothing to store
      {250, 200, 300, 300},
      {0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    LineStoredAfterFirstLoad line{{c.line}, c.otherRead};
    RaiseToMaximum(line, c.read);
    EXPECT_EQ(line.value.load(), c.kept) << "line " << c.line << ", read " << c.read << ", other " << c.otherRead;
  }
}

}  // namespace
}  // namespace quvane
