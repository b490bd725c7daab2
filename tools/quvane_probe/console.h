// The probe's terminal: Ctrl-C as a request to stop, and whether a stream is a terminal.
#ifndef QUVANE_PROBE_CONSOLE_H
#define QUVANE_PROBE_CONSOLE_H

#include <cstdio>

// From here on Ctrl-C sets the stop request instead of ending the process.
void InstallStopHandler();
bool StopRequested();
bool IsTerminal(FILE* stream);

#endif
