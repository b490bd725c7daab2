// The ELF loader runs these when libquvane.so is loaded and unloaded (dlopen
// and dlclose, or process start and exit). A load cannot be refused here: a
// failed attach has already printed its line, and the detach path runs at once
// so that both engine pointers stay null and the accessors return null.
#include "module/module_frame.h"
#include "platform/posix/process_end.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  if (quvane::ModuleEntry(quvane::kProcessAttach) == 0) quvane::ModuleEntry(quvane::kProcessDetach);
}

__attribute__((destructor)) void OnUnload() {
  quvane::ModuleEntry(quvane::kProcessDetach, quvane::platform::ProcessEnding());
}

}  // namespace
