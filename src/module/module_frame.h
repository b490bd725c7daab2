// Process attach and detach: creation and destruction of the module's two
// engines, run by the loader hooks of the shared library.
#ifndef QUVANE_MODULE_MODULE_FRAME_H
#define QUVANE_MODULE_MODULE_FRAME_H

namespace quvane {

// Loader reasons, as Windows numbers them.
inline constexpr unsigned long kProcessDetach = 0;
inline constexpr unsigned long kProcessAttach = 1;

// Creates the log engine, then starts the timing engine. 1 on success; on
// failure prints the failing step's line, releases what was built, returns 0.
int ProcessAttach();
// Destroys the timing engine, then the log engine, and clears both pointers.
// Copes with either pointer being null. Returns 1.
int ProcessDetach();
// The loader entry point: attach, detach, or nothing for thread notifications.
int ModuleEntry(unsigned long reason);

}  // namespace quvane

#endif
