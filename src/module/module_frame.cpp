#include "module/module_frame.h"

#include "clock/module_state.h"
#include "clock/qpc_timing_engine.h"

namespace quvane {

int ProcessAttach() { return iTSCEvent_Initialize_C() == 0 ? 1 : 0; }

int ProcessDetach() {
  if (QpcTimingEngine* engine = gTimingEngine.exchange(nullptr)) engine->Destroy(1);
  return 1;
}

int ModuleEntry(unsigned long reason) {
  if (reason == kProcessAttach) return ProcessAttach();
  if (reason == kProcessDetach) return ProcessDetach();
  return 1;
}

}  // namespace quvane
