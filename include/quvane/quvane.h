/* quvane's exported functions. Usable from C and C++. Their names, decorations
   included (__ZANDOVIR, _pelwick, _C; CrashTest's C++ mangling), are the
   binary interface clients link against, and are kept as spelled. */
#ifndef QUVANE_QUVANE_H
#define QUVANE_QUVANE_H

#include <stdint.h>

#include "quvane/event_node.h"
#include "quvane/time64.h"

#if defined(_WIN32)
#define QUVANE_API
#else
#define QUVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#include "quvane/log_engine.h"
#include "quvane/timing_engine.h"
#else
typedef struct TimingEngine TimingEngine;
typedef struct LogEngine LogEngine;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lifetime. The engines exist from the library's load to its unload. When the
   process ends (exit(), ExitProcess, a return from main) the library only
   clears its engine pointers and frees nothing, so a thread still inside an
   engine, or holding an engine pointer, never reaches freed memory; unloading
   (dlclose, FreeLibrary) with no thread inside the library frees everything,
   and a later load builds fresh engines. The child of a fork inherits the
   parent's engines (the log's entries and the global offset with them) and
   its event objects, and can use them at once: what the parent's other
   threads held at the fork (locks, waiters on event objects) is reset in the
   child.

   No engine. Before start-up, after a failed start-up and after the process
   began to end, the engine accessors return null and every export still
   returns at once, without sleeping or waiting:
   - the microsecond and clock waits return 0; WaitUntilGlobalClocks64 sets
     *status to -1 (when status is given) and leaves *time alone;
   - the event waits return 128 (nothing queued) and write nothing through
     nodeOut;
   - quvane_iTSC_SetCallbackTime returns 0 and quvane_iTSC_WaitUntilClocksDC_C
     returns 1 (not taken), both without changing anything or printing;
   - the other accessors, the test hooks, quvane_iTSC_SetCallback,
     quvane_iTSCEvent_Wait_CallbackDC_C and the event objects need no engine
     and behave as always.

   Accessors. On Linux the library cannot refuse a load: when start-up fails it
   prints its message and both engine accessors return null. */
QUVANE_API TimingEngine* GetEngine__ZANDOVIR(void);
QUVANE_API LogEngine* GetLogEngine__ZANDOVIR(void);
QUVANE_API uint32_t GetStatus(void);
QUVANE_API uint32_t GetRTCSeconds(void);
QUVANE_API int32_t GetTotalNumCPUs__ZANDOVIR_pelwick(void);
QUVANE_API uint32_t quvane_iTSC_GetCPUSpeed_C(void);
QUVANE_API uint32_t quvane_iTSC_GetCPUTicksPerMS_C(void);
QUVANE_API void SingleCPUTest(int32_t code);

/* Microsecond waits: return the low word of the local microsecond time after the wait. */
QUVANE_API uint32_t quvane_iTSC_WaitMicroSeconds_C(uint32_t us);
QUVANE_API uint32_t quvane_iTSC_WaitUntilMicroSeconds_C(uint32_t targetUs);
QUVANE_API uint32_t quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C(uint32_t periodUs);

/* Clock waits (1 clock = 1 ns): return the low word of the local clock time after the wait. */
QUVANE_API uint32_t quvane_iTSC_WaitClocks_C(uint32_t clocks);
QUVANE_API uint32_t quvane_iTSC_WaitUntilClocks_C(uint32_t target);
QUVANE_API uint32_t quvane_iTSC_WaitUntilClocks64_C(const Time64* target);
QUVANE_API uint32_t quvane_iTSC_WaitUntilNextMultipleClocks_C(uint32_t period);
QUVANE_API void quvane_iTSC_WaitUntilGlobalClocks64_C(const Time64* target, int32_t* status,
                                                      Time64* time, uint32_t generation);

/* Event waits: 0 signalled, 258 time-out, 128 nothing queued. */
QUVANE_API uint32_t quvane_iTSCEvent_Wait_C(void* handle, uint32_t timeoutUs);
QUVANE_API uint32_t quvane_iTSCEvent_Wait_Callback_C(void* handle, const Time64* expiry,
                                                     void* callback, void* callbackArg,
                                                     uint32_t isGlobal, EventNode** nodeOut);

/* Timer event queue and event-source registers. */
QUVANE_API void quvane_iTSCEvent_Wait_CallbackDC_C(EventNode* node);
QUVANE_API void quvane_iTSC_SetCallback(void* a, void* b);
QUVANE_API uint32_t quvane_iTSC_SetCallbackTime(const Time64* time, uint32_t flags);
QUVANE_API uint32_t quvane_iTSC_WaitUntilClocksDC_C(int32_t flag, const Time64* target, void* p3,
                                                    void* p4);

/* Event objects with Windows semantics (manual or auto reset) for the event
   waits; on Windows these are CreateEventA, SetEvent, ResetEvent and
   CloseHandle. Nonzero on success. */
QUVANE_API void* quvane_CreateEvent(int manualReset, int initialState);
QUVANE_API int quvane_SetEvent(void* event);
QUVANE_API int quvane_ResetEvent(void* event);
QUVANE_API int quvane_CloseHandle(void* event);

#ifdef __cplusplus
}

/* Test hook with C++ linkage; code 13 ends the process abnormally. */
QUVANE_API void CrashTest(int code, int* p1, int* p2);
#endif

#endif
