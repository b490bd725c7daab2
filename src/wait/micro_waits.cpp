// Waits whose argument counts microseconds. Each returns the low word of the
// local microsecond time read after the wait.
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"
#include "wait/wait_frame.h"
#include "wait/wait_services.h"

namespace {
constexpr uint32_t kMicrosPerMs = 1000;
}

extern "C" {

uint32_t quvane_iTSC_WaitMicroSeconds_C(uint32_t us) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine || !WaitFor(engine, us, kMicrosPerMs, MicrosToClocks)) return 0;
  return ReadLocalMicros(engine).lo;
}

uint32_t quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(uint32_t periodUs) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 0;
  const Time64 period = MakeTime64(periodUs);
  if (!engine->IsEventMode()) {
    if (periodUs != 0) {
      const Time64 now = ReadLocalMicros(engine);
      SleepAtLeastOneMillisecond(MillisecondsToGo(now, NextMultiple(now, period), kMicrosPerMs));
    }
  } else {
    if (!EventQueueIsReady()) return 0;
    if (periodUs != 0) {
      if (EventNode* node = AcquireEventNode()) {
        // The node's own event may still be signalled from its last use. A
        // client's event that the node held before is left alone: its owner
        // may be about to take a signal from it.
        if (node->handle && node->handle == node->ownEvent) gWaitServices.resetEvent(node->handle);
        UseOwnEvent(node);
        const Time64 now = ReadLocalMicros(engine);
        QueueAndBlock(engine, node, MicrosToClocks(engine, NextMultiple(now, period)));
      }
    }
  }
  return ReadLocalMicros(engine).lo;
}

uint32_t quvane_iTSC_WaitUntilMicroSeconds_C(uint32_t targetUs) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return 0;
  if (!engine->IsEventMode()) {
    if (targetUs != 0) {
      const Time64 now = ReadLocalMicros(engine);
      if (Reached(now, targetUs, kMicrosPerMs)) return now.lo;
      SleepAtLeastOneMillisecond(MillisecondsToGo(now, TargetInCycle(now, targetUs), kMicrosPerMs));
    }
  } else {
    if (!EventQueueIsReady()) return 0;
    if (targetUs != 0) {
      if (EventNode* node = TakeOwnEventNode()) {
        const Time64 now = ReadLocalMicros(engine);
        if (Reached(now, targetUs, kMicrosPerMs)) {
          ReleaseEventNode(node);
          return now.lo;
        }
        QueueAndBlock(engine, node, MicrosToClocks(engine, TargetInCycle(now, targetUs)));
      }
    }
  }
  return ReadLocalMicros(engine).lo;
}

}  // extern "C"
