// Steps shared by the microsecond, clock and event waits: time reads through
// the engine, the millisecond rules of the sleep path, and the event path's
// take-queue-block-give-back sequence.
#ifndef QUVANE_WAIT_WAIT_FRAME_H
#define QUVANE_WAIT_WAIT_FRAME_H

#include <cstdint>

#include "clock/qpc_timing_engine.h"
#include "quvane/event_node.h"
#include "quvane/time64.h"

namespace quvane {

QpcTimingEngine* Engine();
bool EventQueueIsReady();

Time64 ReadLocalClocks(QpcTimingEngine* engine);
Time64 ReadGlobalClocks(QpcTimingEngine* engine);
Time64 ReadLocalMicros(QpcTimingEngine* engine);
Time64 MicrosToClocks(QpcTimingEngine* engine, Time64 micros);

// floor(d / unit), one more when the remainder exceeds half a unit; at least 1.
uint32_t RoundedMilliseconds(uint32_t d, uint32_t unit);
// floor(r / unit): a 32-bit division when r fits in 32 bits, else TimeDivide.
uint32_t WholeMilliseconds(Time64 r, uint32_t unit);
// The milliseconds of the time from now to target with half a unit added.
uint32_t MillisecondsToGo(Time64 now, Time64 target, uint32_t unit);
// The first multiple of period strictly after now, modulo 2^64.
Time64 NextMultiple(Time64 now, Time64 period);

// The low word target in now's cycle when it lies ahead of now's low word, else in the next cycle.
Time64 TargetInCycle(Time64 now, uint32_t target);
// Reached: now's low word is at target or less than window past it.
bool Reached(Time64 now, uint32_t target, uint32_t window);

// Sleeps ms milliseconds, 0 counting as 1.
void SleepAtLeastOneMillisecond(uint32_t ms);

// Makes a node just taken wait on its own event and be given back by the wait.
void UseOwnEvent(EventNode* node);
// AcquireEventNode then UseOwnEvent; null when the free list is empty.
EventNode* TakeOwnEventNode();
// Blocks on a queued node's event until it is signalled (the node fired, or
// its holder's own event was set) or, on the waiter's own timer, the local
// time reaches the node's local expiry, converted again on every wake for a
// global one. So the waiter wakes at its expiry itself, not a wake-up after
// the source's thread; the node stays queued at its expiry all the while, so
// the source serves it as any other and a stop's drain still ends the wait.
// kWaitTimeout when the expiry came, else what the event's wait returned.
uint32_t AwaitExpiry(QpcTimingEngine* engine, EventNode* node);
// Queues node at expiry with no callback (InsertEventNode's result) for a waiter that then
// runs AwaitExpiry: marked as self-timed where the calling thread's timer is
// the fine one, so that the source leaves the node to it and fires it only
// as a backstop; served at its expiry where the thread's wait is in whole
// milliseconds (Windows without a high-resolution timer).
int32_t QueueForOwnTimer(EventNode* node, const Time64* expiry, void* callbackArg);
// Gives back a node whose wait AwaitExpiry ended with waitResult; true when it
// was fired. A firing that came as the waiter's own timer ended the wait left
// its signal on the event: it is taken first, so that it cannot end the
// event's next wait at once.
bool GiveBack(EventNode* node, uint32_t waitResult);
// Queues node at expiry, AwaitExpiry, GiveBack; at once, as with no node,
// when the queue refuses the node (it closed since the node was taken).
void QueueAndBlock(QpcTimingEngine* engine, EventNode* node, Time64 expiry);

// A relative wait of span, in units of which unitsPerMs make a millisecond:
// sleep mode sleeps the rounded milliseconds; event mode blocks in the queue
// until now plus toClocks(span). A span of 0 does not wait. False when event
// mode has no queue yet, and the wait then returns 0.
bool WaitFor(QpcTimingEngine* engine, uint32_t span, uint32_t unitsPerMs,
             Time64 (*toClocks)(QpcTimingEngine* engine, Time64 span));

}  // namespace quvane

#endif
