// Unloads the library, configured with its event source on (the test writes
// the configuration), while the source's thread is busy:
//   unload_scenario slow-callback  unload while the thread runs a client's
//                                  callback that outlasts the stop's wait for it
//   unload_scenario at-once        loads, each unloaded at once
// Exits 0 when the library neither crashes nor hangs and is gone from the
// process once its thread is done; another code says what went wrong.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "quvane_module.h"

namespace {

using std::chrono::steady_clock;

// Longer than the stop waits for the source's thread.
constexpr auto kCallbackTime = std::chrono::seconds(4);
// The time the thread needs to leave once the callback returned.
constexpr auto kThreadTail = std::chrono::milliseconds(500);

std::atomic<int> gCallbackPhase{0};

void SlowCallback(void*) {
  gCallbackPhase.store(1);
  std::this_thread::sleep_for(kCallbackTime);
  gCallbackPhase.store(2);
}

bool AwaitPhase(int phase, std::chrono::seconds limit) {
  const auto start = steady_clock::now();
  while (gCallbackPhase.load() < phase) {
    if (steady_clock::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int LoadWithTheSourceOn(QuvaneModule& m) {
  if (!m.Load(QUVANE_DEFAULT_LIBRARY)) {
    std::fprintf(stderr, "%s\n", m.error.c_str());
    return 3;
  }
  if (!m.getEngine() || m.getEngine()->IsEventMode() != 1) {
    std::fprintf(stderr, "the library's event source is off\n");
    return 4;
  }
  return 0;
}

int UnloadDuringSlowCallback() {
  QuvaneModule m;
  if (const int failed = LoadWithTheSourceOn(m)) return failed;
  Time64 now;
  m.getEngine()->ReadLocalTimeC(&now);
  const uint64_t soonNs = ((uint64_t{now.hi} << 32) | now.lo) + 1000000;
  const Time64 soon{static_cast<uint32_t>(soonNs), static_cast<uint32_t>(soonNs >> 32)};
  if (m.eventWaitCallback(nullptr, &soon, reinterpret_cast<void*>(&SlowCallback), nullptr, 0, nullptr) != 0) return 5;
  if (!AwaitPhase(1, std::chrono::seconds(5))) return 6;
  m.Unload();
  if (!AwaitPhase(2, std::chrono::seconds(10))) return 7;
  std::this_thread::sleep_for(kThreadTail);
  return DynamicLibrary::Loaded(QUVANE_DEFAULT_LIBRARY) ? 8 : 0;
}

// Windows starts the source's thread in the loader's attach, where it cannot
// begin until the loader lock is free: an unload at once comes before it.
int UnloadAtOnce() {
  for (int i = 0; i < 20; ++i) {
    QuvaneModule m;
    if (const int failed = LoadWithTheSourceOn(m)) return failed;
    const auto start = steady_clock::now();
    m.Unload();
    if (steady_clock::now() - start > std::chrono::seconds(1)) {
      std::fprintf(stderr, "unload %d took over a second\n", i);
      return 9;
    }
  }
  std::this_thread::sleep_for(kThreadTail);
  return DynamicLibrary::Loaded(QUVANE_DEFAULT_LIBRARY) ? 8 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "slow-callback") == 0) return UnloadDuringSlowCallback();
  if (argc == 2 && std::strcmp(argv[1], "at-once") == 0) return UnloadAtOnce();
  return 2;
}
