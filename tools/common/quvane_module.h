// quvane loaded at run time, with every export resolved by name.
#ifndef QUVANE_TOOLS_QUVANE_MODULE_H
#define QUVANE_TOOLS_QUVANE_MODULE_H

#include <string>
#include <vector>

#include "dynamic_library.h"
#include "quvane/quvane.h"

// Owns the loaded library together with the pointers into it, so the pointers are usable only
// while the library is open. The DynamicLibrary member makes the struct non-copyable, and
// destroying the struct closes the library.
struct QuvaneModule {
  // Loads the library at path and resolves every export; false when the
  // library does not load or an export is missing (see error and missing).
  bool Load(const std::string& path);
  // Closes the library but leaves the function pointers as they are; none of them may be called
  // afterwards until a new Load succeeds.
  void Unload();

  DynamicLibrary library;
  // Written when Load returns false; a successful Load does not touch it.
  std::string error;
  // Export names in lookup order, emptied at the start of each Load. It also stays empty when the
  // library itself could not be opened.
  std::vector<std::string> missing;

  // Each type is taken from the declaration in quvane.h, so a changed signature reaches the
  // callers at compile time. decltype does not evaluate its operand, so these lines create no
  // link-time need for the library. A slot whose export is absent is null after Load.
  decltype(&GetEngine__ZANDOVIR) getEngine = nullptr;
  decltype(&GetLogEngine__ZANDOVIR) getLogEngine = nullptr;
  decltype(&GetStatus) getStatus = nullptr;
  decltype(&GetRTCSeconds) getRtcSeconds = nullptr;
  decltype(&GetTotalNumCPUs__ZANDOVIR_pelwick) getTotalNumCpus = nullptr;
  decltype(&quvane_iTSC_GetCPUSpeed_C) getCpuSpeed = nullptr;
  decltype(&quvane_iTSC_GetCPUTicksPerMS_C) getCpuTicksPerMs = nullptr;
  decltype(&SingleCPUTest) singleCpuTest = nullptr;
  decltype(&CrashTest) crashTest = nullptr;
  decltype(&quvane_iTSC_WaitMicroSeconds_C) waitMicroSeconds = nullptr;
  decltype(&quvane_iTSC_WaitUntilMicroSeconds_C) waitUntilMicroSeconds = nullptr;
  decltype(&quvane_iTSC_WaitUntilNextMultipleMicroSeconds_C) waitUntilNextMultipleMicroSeconds = nullptr;
  decltype(&quvane_iTSC_WaitClocks_C) waitClocks = nullptr;
  decltype(&quvane_iTSC_WaitUntilClocks_C) waitUntilClocks = nullptr;
  decltype(&quvane_iTSC_WaitUntilClocks64_C) waitUntilClocks64 = nullptr;
  decltype(&quvane_iTSC_WaitUntilNextMultipleClocks_C) waitUntilNextMultipleClocks = nullptr;
  decltype(&quvane_iTSC_WaitUntilGlobalClocks64_C) waitUntilGlobalClocks64 = nullptr;
  decltype(&quvane_iTSCEvent_Wait_C) eventWait = nullptr;
  decltype(&quvane_iTSCEvent_Wait_Callback_C) eventWaitCallback = nullptr;
  decltype(&quvane_iTSCEvent_Wait_CallbackDC_C) eventWaitCallbackDc = nullptr;
  decltype(&quvane_iTSC_SetCallback) setCallback = nullptr;
  decltype(&quvane_iTSC_SetCallbackTime) setCallbackTime = nullptr;
  decltype(&quvane_iTSC_WaitUntilClocksDC_C) waitUntilClocksDc = nullptr;
  decltype(&quvane_CreateEvent) createEvent = nullptr;
  decltype(&quvane_SetEvent) setEvent = nullptr;
  decltype(&quvane_ResetEvent) resetEvent = nullptr;
  decltype(&quvane_CloseHandle) closeHandle = nullptr;
};

#endif
