// The timing engine's virtual interface. Clients call these slots by position,
// so the declaration order below is the binary interface: one virtual function
// per slot, no overloads, and no C++ virtual destructor (slot 50 is an ordinary
// virtual function taking the free flag, the scalar-deleting-destructor form).
// The B, C, D and Alt slots do what another slot does (the comments say
// "same as" or "via" it) under names the binary interface fixes: clients call
// each by its position, so none is folded into another.
#ifndef QUVANE_TIMING_ENGINE_H
#define QUVANE_TIMING_ENGINE_H

#include <cstdint>

#include "quvane/event_node.h"
#include "quvane/time64.h"

class TimingEngine {
 public:
  // Slots 0-9: each writes the time into *out and returns the same value.
  virtual uint64_t ReadLocalTime(Time64* out) = 0;    // 0: local time, ns
  virtual uint64_t ReadLocalTimeB(Time64* out) = 0;   // 1: same as 0
  virtual uint64_t ReadGlobalTime(Time64* out) = 0;   // 2: local time + global offset
  virtual uint64_t ReadGlobalTimeB(Time64* out) = 0;  // 3: same as 2
  virtual uint64_t ReadLocalTimeC(Time64* out) = 0;   // 4: same as 0
  virtual uint64_t ReadLocalTimeD(Time64* out) = 0;   // 5: same as 0
  virtual uint64_t ReadGlobalTimeC(Time64* out) = 0;  // 6: same as 2
  virtual uint64_t ReadGlobalTimeD(Time64* out) = 0;  // 7: same as 2
  virtual uint64_t ReadRawCount(Time64* out) = 0;     // 8: raw counter value
  virtual uint64_t ReadRawCountB(Time64* out) = 0;    // 9: same as 8
  virtual Time64* GetTimeUnitsPerSecond(Time64* out) = 0;  // 10: 1,000,000,000
  virtual Time64* GetCounterFrequency(Time64* out) = 0;    // 11: start-up frequency, Hz
  virtual double GetCounterFrequencyHz() = 0;              // 12: current rate, Hz
  virtual void SetCounterFrequencyHz(double hz) = 0;       // 13: recalibrate to hz
  virtual int SetGlobalOffset(const Time64* delta) = 0;    // 14: offset in use += delta
  virtual Time64* LocalToGlobal(Time64* out, const Time64* in) = 0;         // 15: via 16
  virtual Time64* LocalToGlobalImpl(Time64* out, const Time64* in) = 0;     // 16: in + offset
  virtual Time64* GlobalToLocal(Time64* out, const Time64* in) = 0;         // 17: via 18
  virtual Time64* GlobalToLocalImpl(Time64* out, const Time64* in) = 0;     // 18: in - offset, floored at 0
  virtual uint32_t MicrosToClocks32(const uint32_t* us) = 0;                // 19: us * 1000 mod 2^32
  virtual Time64* MicrosToClocks64(Time64* out, const Time64* us) = 0;      // 20: us * 1000 mod 2^64
  virtual uint32_t ClocksToMicros32(const uint32_t* clocks) = 0;            // 21: clocks / 1000
  virtual uint64_t* ClocksToMicros64(uint64_t* out, const uint64_t* clocks) = 0;  // 22: clocks / 1000
  virtual Time64* LocalToGlobalAlt(Time64* out, const Time64* in) = 0;      // 23: via 15
  virtual Time64* LocalToGlobalImplAlt(Time64* out, const Time64* in) = 0;  // 24: via 16
  virtual Time64* GlobalToLocalAlt(Time64* out, const Time64* in) = 0;      // 25: via 17
  virtual Time64* GlobalToLocalImplAlt(Time64* out, const Time64* in) = 0;  // 26: via 18
  virtual uint32_t MicrosToClocks32Alt(const uint32_t* us) = 0;             // 27: via 19
  virtual Time64* MicrosToClocks64Alt(Time64* out, const Time64* us) = 0;   // 28: via 20
  virtual uint32_t ClocksToMicros32Alt(const uint32_t* clocks) = 0;         // 29: via 21
  virtual uint64_t* ClocksToMicros64Alt(uint64_t* out, const uint64_t* clocks) = 0;  // 30: via 22
  virtual void CopyState(void* out, int full) = 0;  // 31: 16 bytes, or all 12016 when full
  virtual uint32_t FindHistogramPeak(const uint32_t* samples, uint32_t count, uint32_t binWidth,
                                     uint32_t maxBins) = 0;  // 32: most frequent bin * binWidth
  virtual uint32_t EventWait(void* handle, uint32_t timeoutUs) = 0;  // 33: quvane_iTSCEvent_Wait_C
  virtual uint32_t EventWaitCallback(void* handle, const Time64* expiry, void* callback,
                                     void* callbackArg, uint32_t isGlobal,
                                     EventNode** nodeOut) = 0;  // 34: quvane_iTSCEvent_Wait_Callback_C
  virtual void ReleaseEventNode(EventNode* node) = 0;                 // 35: give a node back
  virtual uint32_t WaitMicroSeconds(uint32_t us) = 0;                 // 36
  virtual uint32_t WaitUntilNextMultipleMicroSeconds(uint32_t periodUs) = 0;  // 37
  virtual uint32_t WaitUntilMicroSeconds(uint32_t targetUs) = 0;      // 38
  virtual uint32_t WaitClocks(uint32_t clocks) = 0;                   // 39
  virtual Time64* WaitUntilNextMultipleClocks64(Time64* out, const Time64* period) = 0;  // 40
  virtual uint32_t WaitUntilNextMultipleClocks(uint32_t period) = 0;  // 41
  virtual uint32_t WaitUntilClocks(uint32_t target) = 0;              // 42
  virtual uint32_t WaitUntilClocks64(const Time64* target) = 0;       // 43
  virtual void SetControlFlag(uint32_t code) = 0;                     // 44: no visible effect
  virtual int IsEventMode() = 0;                                      // 45
  virtual void GetLastLocalTime(Time64* out) = 0;                     // 46: via 47
  virtual void GetLastLocalTimeImpl(Time64* out) = 0;                 // 47: last local time read
  virtual void GetLastGlobalTime(Time64* out) = 0;                    // 48: via 49
  virtual void GetLastGlobalTimeImpl(Time64* out) = 0;                // 49: last local time + offset
  virtual void Destroy(uint32_t flags) = 0;                           // 50: bit 0 frees the object
  virtual void WaitUntilGlobalClocks64(const Time64* target, int32_t* status, Time64* time,
                                       uint32_t generation) = 0;      // 51
  virtual uint64_t ReadGlobalTimeAndGeneration(Time64* out, uint32_t* generation) = 0;  // 52
  virtual void Reserved53() = 0;                                      // 53: no effect
  virtual void Reserved54() = 0;                                      // 54: no effect
  // Slot 55 of the module's engine: void Recalibrate(double counterMHz).

 protected:
  TimingEngine() = default;
  ~TimingEngine() = default;  // objects end through Destroy, never through delete
  TimingEngine(const TimingEngine&) = delete;
  TimingEngine& operator=(const TimingEngine&) = delete;
};

#endif
