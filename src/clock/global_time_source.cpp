// Configuration, start, run and stop of the global time servo's thread.
#include "clock/global_time_source.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "platform/allocation.h"
#include "platform/platform.h"

namespace quvane {

namespace {

constexpr const char* kSection = "SystemSettings";
constexpr uint32_t kJoinLimitMs = 3000;

struct ServoThread {
  QpcTimingEngine* engine;
  platform::ReferenceClock reference;
  platform::Handle sleeper;
  platform::Handle thread;
  GlobalTimeServo servo;
  // Set by the stop (release); the thread reads it (acquire) before each sample.
  std::atomic<bool> stopping;
};

// The running servo, published (release) once its thread is started; every load is
// an acquire that pairs with it, so a stop that finds it finds its handles.
std::atomic<ServoThread*> gServo{nullptr};

uint64_t LocalNow(QpcTimingEngine* engine) {
  Time64 now;
  return engine->ReadLocalTimeC(&now);
}

void RunServo(void* arg) {
  auto* s = static_cast<ServoThread*>(arg);
  platform::UseFinestTimerSlack();
  // Pairs with the release store in StopGlobalTimeServo, whose wake ends the
  // sleep so the thread sees it at once.
  while (!s->stopping.load(std::memory_order_acquire)) {
    ReferenceSample sample{};
    const bool read = TakeReferenceSample([s] { return LocalNow(s->engine); },
                                          [s](int64_t* ns) { return platform::ReadReferenceClock(s->reference, ns); },
                                          &sample);
    const ServoDecision d = read ? s->servo.Update(sample) : s->servo.Unreadable(LocalNow(s->engine));
    if (d.publish) s->engine->SteerGlobalOffset(d.segment, d.step);
    s->engine->PublishServoStatus(s->servo.Status());
    platform::SleepUntilWoken(s->sleeper, kServoIntervalNs);
  }
}

void Release(ServoThread* s) {
  platform::CloseReferenceClock(s->reference);
  if (s->sleeper) platform::DestroySleeper(s->sleeper);
  s->~ServoThread();
  platform::Release(s);
}

// The child of a fork has no servo thread: its global time runs on at the
// last rate, and the thread's memory is left alone.
// One thread in the child: the store pairs with nothing there.
void ForgetInChild() { gServo.store(nullptr, std::memory_order_release); }

void Say(char* line, std::size_t size, const char* text, const char* source) {
  std::snprintf(line, size, text, source);
}

// Why a source cannot be opened, in one line.
const char* RefusalText(platform::ReferenceOpen why) {
  switch (why) {
    case platform::ReferenceOpen::kUnknownSource:
      return "Global time: TimingEngineGlobalTimeSource=%s names no source (realtime, tai or a /dev/ptpN path); "
             "global time is not steered\n";
    case platform::ReferenceOpen::kMissingDevice:
      return "Global time: TimingEngineGlobalTimeSource=%s cannot be opened as a PTP hardware clock; "
             "global time is not steered\n";
    case platform::ReferenceOpen::kTaiOffsetZero:
      return "Global time: TimingEngineGlobalTimeSource=%s refused: the kernel's TAI offset is 0, so CLOCK_TAI is "
             "the realtime clock; let ptp4l, phc2sys or chronyd (leapsectz) set it, or use realtime; "
             "global time is not steered\n";
    case platform::ReferenceOpen::kNotOnThisSystem:
      return "Global time: TimingEngineGlobalTimeSource=%s is not available on this system (use realtime); "
             "global time is not steered\n";
    case platform::ReferenceOpen::kOpened:
      break;
  }
  return "Global time: the servo for %s could not be started; global time is not steered\n";
}

bool Start(const GlobalTimeConfig& config, char* line, std::size_t size) {
  // Pairs with the release store in iTSCEvent_Initialize_C.
  QpcTimingEngine* engine = gTimingEngine.load(std::memory_order_acquire);
  if (!engine || gServo.load(std::memory_order_acquire)) return false;
  if (!config.slewValid) {
    std::snprintf(line, size,
                  "Global time: TimingEngineGlobalTimeSlewPpm=%u is outside 1..%u; global time is not steered\n",
                  config.slewPpm, kMaxSlewPpm);
    return false;
  }
  platform::ReferenceOpen why;
  platform::ReferenceClock reference = platform::OpenReferenceClock(config.source, &why);
  void* storage = reference ? platform::AllocateZeroed(sizeof(ServoThread)) : nullptr;
  if (!storage) {
    platform::CloseReferenceClock(reference);
    Say(line, size, RefusalText(why), config.source);
    return false;
  }
  auto* s = new (storage) ServoThread{engine, reference, platform::CreateSleeper(), nullptr,
                                      GlobalTimeServo(config.settings), {}};
  s->thread = s->sleeper ? platform::StartThread(RunServo, s) : nullptr;
  if (!s->thread) {
    Release(s);
    Say(line, size, RefusalText(platform::ReferenceOpen::kOpened), config.source);
    return false;
  }
  // An exchange, so two starts register one handler; nothing is published with it.
  static std::atomic<bool> forkHandlerSet{false};
  if (!forkHandlerSet.exchange(true)) platform::CallInForkChild(ForgetInChild);
  // Shown as running, unlocked, from now on, before the thread's first sample.
  engine->PublishServoStatus(ServoStatus{});
  gServo.store(s, std::memory_order_release);
  return true;
}

}  // namespace

GlobalTimeConfig ReadGlobalTimeConfig(const char* path) {
  GlobalTimeConfig config;
  platform::GetPrivateProfileString(kSection, "TimingEngineGlobalTimeSource", config.source, sizeof config.source,
                                    path);
  config.slewPpm = platform::GetPrivateProfileInt(kSection, "TimingEngineGlobalTimeSlewPpm", kDefaultSlewPpm, path);
  config.slewValid = config.slewPpm >= 1 && config.slewPpm <= kMaxSlewPpm;
  config.settings.slewPpm = config.slewPpm;
  config.settings.stepBoundNs =
      uint64_t{platform::GetPrivateProfileInt(kSection, "TimingEngineGlobalTimeStepMs", kDefaultStepMs, path)} *
      1000000;
  return config;
}

bool StartConfiguredGlobalTimeServo(const char* path, char* line, std::size_t size) {
  if (size) line[0] = '\0';
  const GlobalTimeConfig config = ReadGlobalTimeConfig(path);
  if (config.source[0] == '\0') return false;
  const bool started = Start(config, line, size);
  if (line[0]) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  return started;
}

void StartConfiguredGlobalTimeServo() {
  char line[400];
  StartConfiguredGlobalTimeServo(platform::ConfigurationFilePath(), line, sizeof line);
}

bool StopGlobalTimeServo(bool processTerminating) {
  if (processTerminating) {
    // Left published: reachable for the abandoned thread and a leak checker.
    ServoThread* s = gServo.load(std::memory_order_acquire);
    if (s) platform::AbandonThread(s->thread);
    return s == nullptr;
  }
  // The acquire half pairs with the start's release store; the exchange lets
  // one stop take the servo.
  ServoThread* s = gServo.exchange(nullptr, std::memory_order_acq_rel);
  if (!s) return true;
  const bool threadRuns = platform::ReadyThreadEnd(s->thread);
  // Pairs with the acquire load in RunServo.
  s->stopping.store(true, std::memory_order_release);
  platform::WakeSleeper(s->sleeper);
  // The thread runs only the library's code, so a join that gives up is a
  // thread the system starved: its memory and the engine stay for it.
  if (threadRuns && !platform::JoinThread(s->thread, kJoinLimitMs)) return false;
  Release(s);
  return true;
}

bool GlobalTimeServoRunning() { return gServo.load(std::memory_order_acquire) != nullptr; }

}  // namespace quvane
