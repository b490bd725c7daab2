// The timing engine's registers: the module's engine and the words that every
// layer above the clock reads (the waits, the log, the module frame). Atomic
// with relaxed access: plain loads and stores on x86-64.
#ifndef QUVANE_CLOCK_ENGINE_REGISTERS_H
#define QUVANE_CLOCK_ENGINE_REGISTERS_H

#include <atomic>
#include <cstdint>

namespace quvane {

class QpcTimingEngine;

// The module's timing engine; null before start-up and after detach.
extern std::atomic<QpcTimingEngine*> gTimingEngine;
// CPU speed in MHz that the module reports; 1000 after start-up.
extern std::atomic<uint32_t> gCpuSpeedMHz;
// Incremented by every SetGlobalOffset; never reset.
extern std::atomic<uint32_t> gOffsetGeneration;
// Event-source registers: earliest local expiry asked for, and the pending DC
// request (a global time). Each is one 64-bit value (Time64 layout), stored
// whole so that the event source never sees half of an update.
extern std::atomic<uint64_t> gNextExpiry;
extern std::atomic<uint64_t> gDcRequest;
// Both registers back to kTimeNever: no expiry asked for, no request pending.
void ClearEventSourceRegisters();

// The processor count, asked of the system once; -1 until then.
extern std::atomic<int32_t> gProcessorCount;
int32_t CachedProcessorCount();

}  // namespace quvane

#endif
