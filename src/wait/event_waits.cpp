// Waits on a client's event with a time-out, timer nodes that signal a
// client's event or carry a callback for the event source, and the exported
// event objects that clients of these waits signal and wait on.
#include "platform/platform.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"
#include "wait/wait_frame.h"
#include "wait/wait_services.h"

namespace {
constexpr uint32_t kNothingQueued = 128;
}

extern "C" {

uint32_t quvane_iTSCEvent_Wait_C(void* handle, uint32_t timeoutUs) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine) return kNothingQueued;
  if (!engine->IsEventMode()) {
    // Every finite time-out is rounded up by a whole millisecond.
    const uint32_t ms = timeoutUs == platform::kInfinite ? platform::kInfinite : timeoutUs / 1000 + 1;
    return gWaitServices.waitForSingleObject(handle, ms);
  }
  if (!EventQueueIsReady() || !handle) return kNothingQueued;
  if (timeoutUs == platform::kInfinite) return gWaitServices.waitForSingleObject(handle, platform::kInfinite);
  // The time-out in 64 bits: a 32-bit product of microseconds and 1000 would
  // wrap above 4,294,967 us and end the wait early.
  const Time64 expiry = TimeAdd(ReadLocalClocks(engine), MicrosToClocks(engine, MakeTime64(timeoutUs)));
  if (!engine->IsEventMode() || !EventQueueIsReady()) return kNothingQueued;
  EventNode* node = AcquireEventNode();
  if (!node) return kNothingQueued;
  node->handle = handle;
  node->isGlobal = 0;
  node->autoRelease = 0;
  // A refused node belongs to a stopped source and goes to no list.
  if (QueueForOwnTimer(node, &expiry, nullptr) != 0) return kNothingQueued;
  const uint32_t ended = AwaitExpiry(engine, node);
  // A fired node's time-out came, also when the client's event was set as well.
  return GiveBack(node, ended) ? platform::kWaitTimeout : ended;
}

uint32_t quvane_iTSCEvent_Wait_Callback_C(void* handle, const Time64* expiry, void* callback,
                                          void* callbackArg, uint32_t isGlobal, EventNode** nodeOut) {
  using namespace quvane;
  QpcTimingEngine* engine = Engine();
  if (!engine || !engine->IsEventMode() || !EventQueueIsReady()) return kNothingQueued;
  EventNode* node = AcquireEventNode();
  if (!node) return kNothingQueued;
  const bool waitsItself = callback == nullptr && handle == nullptr;
  if (waitsItself) {
    UseOwnEvent(node);
  } else {
    node->handle = handle;
  }
  node->isGlobal = isGlobal;
  // The node is handed out before it is queued, so the holder has it before
  // it can fire; a refused node (a stopped source's) was not handed out.
  EventNode* const outBefore = nodeOut ? *nodeOut : nullptr;
  if (nodeOut) {
    node->autoRelease = 0;
    *nodeOut = node;
  }
  if ((waitsItself ? QueueForOwnTimer(node, expiry, callbackArg) : InsertEventNode(node, expiry, callback, callbackArg)) != 0) {
    if (nodeOut) *nodeOut = outBefore;
    return kNothingQueued;
  }
  if (waitsItself) GiveBack(node, AwaitExpiry(engine, node));
  return 0;
}

void* quvane_CreateEvent(int manualReset, int initialState) {
  return quvane::platform::CreateEvent(manualReset != 0, initialState != 0);
}
int quvane_SetEvent(void* event) { return quvane::platform::SetEvent(event) ? 1 : 0; }
int quvane_ResetEvent(void* event) { return quvane::platform::ResetEvent(event) ? 1 : 0; }
int quvane_CloseHandle(void* event) { return quvane::platform::CloseHandle(event) ? 1 : 0; }

}  // extern "C"
