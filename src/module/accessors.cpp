// Exported accessors and test hooks of the module frame. The names and their
// decorations are fixed by the binary interface (module/exports.txt).
#include <cstdio>
#include <cstdlib>

#include "clock/engine_registers.h"
#include "clock/qpc_timing_engine.h"
#include "log/per_cpu_log_engine.h"
#include "module/module_engines.h"
#include "platform/platform.h"
#include "quvane/quvane.h"

using namespace quvane;

extern "C" {

// Both loads pair with the release stores that publish the engines
// (iTSCEvent_Initialize_C, ProcessAttach).
TimingEngine* GetEngine__ZANDOVIR(void) { return gTimingEngine.load(std::memory_order_acquire); }

LogEngine* GetLogEngine__ZANDOVIR(void) { return gLogEngine.load(std::memory_order_acquire); }

uint32_t GetStatus(void) { return gModuleStatus; }

uint32_t GetRTCSeconds(void) { return gRtcSeconds; }

int32_t GetTotalNumCPUs__ZANDOVIR_pelwick(void) { return CachedProcessorCount(); }

// Relaxed: a word stored once at start-up and read for its value alone.
uint32_t quvane_iTSC_GetCPUSpeed_C(void) {
  const uint32_t mhz = gCpuSpeedMHz.load(std::memory_order_relaxed);
  return mhz ? mhz : 1;
}

uint32_t quvane_iTSC_GetCPUTicksPerMS_C(void) {
  const uint32_t mhz = gCpuSpeedMHz.load(std::memory_order_relaxed);
  return mhz ? mhz * 1000u : 1193u;
}

// Code 300 asks for processor 0 alone through a null thread handle, which the
// system refuses with an invalid-handle error; the refusal is printed.
void SingleCPUTest(int32_t code) {
  if (code != 300) return;
  if (platform::SetThreadAffinityMask(nullptr, 1) == 0) {
    std::printf("Ret val: NULL, Errno: %X\n", platform::GetLastError());
    std::fflush(stdout);
  }
}

}  // extern "C"

// Code 13, the crash-test request, ends the process abnormally.
void CrashTest(int code, int*, int*) {
  if (code == 13) std::abort();
}
