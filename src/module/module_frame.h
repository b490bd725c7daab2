// Process attach and detach: creation and destruction of the module's two
// engines, run by the loader hooks of the shared library.
#ifndef QUVANE_MODULE_MODULE_FRAME_H
#define QUVANE_MODULE_MODULE_FRAME_H

namespace quvane {

// Loader reasons, as Windows numbers them.
inline constexpr unsigned long kProcessDetach = 0;
inline constexpr unsigned long kProcessAttach = 1;

// Creates the log engine, then starts the timing engine. 1 on success; on
// failure (an exception thrown by a step counts as its failure) prints the
// failing step's line, releases what was built, returns 0. Never throws.
int ProcessAttach();
// Stops the event source, destroys the timing engine, then the log engine, and
// clears both pointers. Copes with either pointer being null. Returns 1. A
// stop that leaves the source's thread in a client's callback leaves the
// timing engine, which the thread still reads, alive.
//
// processTerminating: the process is ending (Windows: lpvReserved set; ELF:
// exit()). Other threads may still be inside the engines, or were killed
// inside them, so the pointers are only cleared: later calls find no engine,
// and nothing that a thread may still touch is freed or waited for.
int ProcessDetach(bool processTerminating = false);
// The loader entry point: attach, detach, or nothing for thread notifications.
int ModuleEntry(unsigned long reason, bool processTerminating = false);

}  // namespace quvane

#endif
