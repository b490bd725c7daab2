// The clock in the process around it: time reads from a signal handler that
// interrupted a change of the rate or the offset, or another read, on the
// same thread, and a fork while another thread is inside a rate change. Each
// scenario runs in a child process watched with a time-out, since the fault
// it looks for is a hang.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/platform.h"
#include "subprocess.h"

namespace quvane::testing {
namespace {

constexpr std::chrono::milliseconds kChildTimeout{30000};

QpcTimingEngine* gEngine = nullptr;
std::atomic<uint64_t> gHandlerReads{0};
std::atomic<uint64_t> gBackward{0};
std::atomic<uint64_t> gLatest{0};
std::atomic<bool> gRaiseInCounter{false};

// A local read, counted as a step back when it is earlier than a read that
// had returned before it began (the handler's or the interrupted code's).
void CheckedLocalRead() {
  const uint64_t before = gLatest.load(std::memory_order_relaxed);
  Time64 out;
  const uint64_t t = gEngine->ReadLocalTimeC(&out);
  if (t < before) gBackward.fetch_add(1, std::memory_order_relaxed);
  uint64_t seen = gLatest.load(std::memory_order_relaxed);
  while (seen < t && !gLatest.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
  }
}

void ReadInHandler(int) {
  Time64 out;
  gEngine->ReadGlobalTimeC(&out);
  gEngine->ReadRawCount(&out);
  CheckedLocalRead();
  gHandlerReads.fetch_add(1, std::memory_order_relaxed);
}

void InstallHandler() {
  struct sigaction action = {};
  action.sa_handler = ReadInHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

// Set by a thread that is to stop inside its next counter read until
// gForkDone; gInsideCounter tells when it got there.
std::atomic<bool> gHoldInCounter{false};
std::atomic<bool> gInsideCounter{false};
std::atomic<bool> gForkDone{false};

// The platform's counter, raising the signal or holding the thread from
// inside the call when asked: a rate change reads the counter while the
// change is in progress and the engine's writer lock is held.
uint64_t CounterThatMayRaise(uint32_t* processor) {
  if (gRaiseInCounter.exchange(false, std::memory_order_relaxed)) raise(SIGUSR1);
  if (gHoldInCounter.exchange(false)) {
    gInsideCounter.store(true);
    while (!gForkDone.load()) std::this_thread::yield();
  }
  return platform::PerformanceCounterWithProcessorReader()(processor);
}

int Start() {
  if (InitializeTimingEngine(CounterThatMayRaise, platform::PerformanceFrequency()) != 0) return 10;
  gEngine = gTimingEngine.load();
  InstallHandler();
  return 0;
}

// The signal comes at a chosen point: inside the rate change's own counter read.
int SignalDuringRateChange() {
  if (int failed = Start()) return failed;
  const double mhz = gEngine->GetCounterFrequencyHz() / 1000000.0;
  for (int k = 0; k < 1000; ++k) {
    CheckedLocalRead();
    gRaiseInCounter.store(true, std::memory_order_relaxed);
    gEngine->Recalibrate(k % 2 ? mhz : mhz * 0.5);
    CheckedLocalRead();
  }
  if (gHandlerReads.load() != 1000) return 2;
  return gBackward.load() == 0 ? 0 : 3;
}

// Signals at any point, from another thread, while this one changes the
// offset and the rate and reads, so that some arrive inside each step.
int SignalsAtRandomPoints() {
  if (int failed = Start()) return failed;
  const double mhz = gEngine->GetCounterFrequencyHz() / 1000000.0;
  const pthread_t target = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load(std::memory_order_relaxed)) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::yield();
    }
  });
  const Time64 one = MakeTime64(1);
  Time64 out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int k = 0; std::chrono::steady_clock::now() < end || gHandlerReads.load() < 1000; ++k) {
    gEngine->SetGlobalOffset(&one);
    gEngine->ReadGlobalTimeD(&out);
    if (k % 16 == 0) gEngine->Recalibrate(k % 32 ? mhz : mhz * 0.5);
    CheckedLocalRead();
  }
  done.store(true);
  sender.join();
  return gBackward.load() == 0 ? 0 : 3;
}

// A child forked while another thread of the parent is inside a rate change,
// to factor times the rate, reads, changes the rate and the offset, and reads
// again. Its reads neither step back nor leap forward: the change the parent
// left half done is finished from a count read in the child, where one sealed
// at count 0 would move every read by the counter's whole run at the new rate.
int ForkDuringRateChange(double factor) {
  if (int failed = Start()) return failed;
  const double mhz = gEngine->GetCounterFrequencyHz() / 1000000.0;
  CheckedLocalRead();
  std::thread changer([&] {
    gHoldInCounter.store(true);
    gEngine->Recalibrate(mhz * factor);
  });
  while (!gInsideCounter.load()) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a child that hangs must not outlive the test
    constexpr uint64_t kLeapNs = 60'000'000'000;
    const uint64_t beforeFork = gLatest.load();
    CheckedLocalRead();
    if (gLatest.load() - beforeFork > kLeapNs) _exit(6);
    gEngine->Recalibrate(mhz * 2.0);
    const Time64 one = MakeTime64(1);
    gEngine->SetGlobalOffset(&one);
    CheckedLocalRead();
    _exit(gBackward.load() == 0 ? 0 : 3);
  }
  gForkDone.store(true);
  changer.join();
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 4;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

TEST(ForkChild, ChildOfAForkDuringARateChangeReadsAndChanges) {
  EXPECT_TRUE(ChildExitsCleanly([] { return ForkDuringRateChange(0.5); }, kChildTimeout));
  EXPECT_TRUE(ChildExitsCleanly([] { return ForkDuringRateChange(2.0); }, kChildTimeout));
}

TEST(SignalRead, HandlerReadInsideARateChangeReturns) {
  EXPECT_TRUE(ChildExitsCleanly(SignalDuringRateChange, kChildTimeout));
}

TEST(SignalRead, HandlerReadsAtRandomPointsReturn) {
  EXPECT_TRUE(ChildExitsCleanly(SignalsAtRandomPoints, kChildTimeout));
}

}  // namespace
}  // namespace quvane::testing
