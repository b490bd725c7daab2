/*
 * Opens the library and fills a table of typed function pointers by export name. Load clears the
 * missing list, opens the file, then passes each slot through Resolve, which records the names it
 * cannot find. Success means that the list stayed empty.
 */
#include "quvane_module.h"

namespace {
// F is deduced from the slot, so the looked-up address is cast to exactly the type the slot
// declares.
template <typename F>
void Resolve(QuvaneModule& m, F& slot, const char* name) {
  slot = m.library.Function<F>(name);
  if (!slot) m.missing.push_back(name);
}
}  // namespace

bool QuvaneModule::Load(const std::string& path) {
  missing.clear();
  if (!library.Open(path)) {
    error = "cannot load " + path + ": " + library.Error();
    return false;
  }
  // A failed lookup does not end the sequence, so missing names all absent exports and not just
  // the first.
  Resolve(*this, getEngine, "GetEngine__ZANDOVIR");
  Resolve(*this, getLogEngine, "GetLogEngine__ZANDOVIR");
  Resolve(*this, getStatus, "GetStatus");
  Resolve(*this, getRtcSeconds, "GetRTCSeconds");
  Resolve(*this, getTotalNumCpus, "GetTotalNumCPUs__ZANDOVIR_pelwick");
  Resolve(*this, getCpuSpeed, "quvane_iTSC_GetCPUSpeed_C");
  Resolve(*this, getCpuTicksPerMs, "quvane_iTSC_GetCPUTicksPerMS_C");
  Resolve(*this, singleCpuTest, "SingleCPUTest");
  // CrashTest is looked up under its Itanium C++ mangled name, which encodes the parameters (int,
  // int*, int*); changing them changes this string.
  Resolve(*this, crashTest, "_Z9CrashTestiPiS_");
  Resolve(*this, waitMicroSeconds, "quvane_iTSC_WaitMicroSeconds_C");
  Resolve(*this, waitUntilMicroSeconds, "quvane_iTSC_WaitUntilMicroSeconds_C");
  Resolve(*this, waitUntilNextMultipleMicroSeconds, "quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C");
  Resolve(*this, waitClocks, "quvane_iTSC_WaitClocks_C");
  Resolve(*this, waitUntilClocks, "quvane_iTSC_WaitUntilClocks_C");
  Resolve(*this, waitUntilClocks64, "quvane_iTSC_WaitUntilClocks64_C");
  Resolve(*this, waitUntilNextMultipleClocks, "quvane_iTSC_WaitUntilNextMultipleClocks_C");
  Resolve(*this, waitUntilGlobalClocks64, "quvane_iTSC_WaitUntilGlobalClocks64_C");
  Resolve(*this, eventWait, "quvane_iTSCEvent_Wait_C");
  Resolve(*this, eventWaitCallback, "quvane_iTSCEvent_Wait_Callback_C");
  Resolve(*this, eventWaitCallbackDc, "quvane_iTSCEvent_Wait_CallbackDC_C");
  Resolve(*this, setCallback, "quvane_iTSC_SetCallback");
  Resolve(*this, setCallbackTime, "quvane_iTSC_SetCallbackTime");
  Resolve(*this, waitUntilClocksDc, "quvane_iTSC_WaitUntilClocksDC_C");
  Resolve(*this, createEvent, "quvane_CreateEvent");
  Resolve(*this, setEvent, "quvane_SetEvent");
  Resolve(*this, resetEvent, "quvane_ResetEvent");
  Resolve(*this, closeHandle, "quvane_CloseHandle");
  // The library stays open in this case, and the slots that were found remain set.
  if (!missing.empty()) error = path + " lacks " + std::to_string(missing.size()) + " export(s), first " + missing[0];
  return missing.empty();
}

void QuvaneModule::Unload() { library.Close(); }
