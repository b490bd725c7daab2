// A failed check of a fuzz target prints what differed and aborts: libFuzzer
// then keeps the input as a crash, and a replay run fails.
#ifndef QUVANE_TESTS_FUZZ_FUZZ_CHECK_H
#define QUVANE_TESTS_FUZZ_FUZZ_CHECK_H

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                  \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// Checks that two unsigned values are equal, printing both in hex.
#define FUZZ_CHECK_EQ(actual, expected, what)                                       \
  FUZZ_CHECK((actual) == (expected), "%s: got 0x%" PRIx64 ", expected 0x%" PRIx64, what, \
             static_cast<uint64_t>(actual), static_cast<uint64_t>(expected))

#endif
