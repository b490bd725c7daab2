// The probe's terminal and signals: a request to stop, and whether a stream is a terminal.
#ifndef QUVANE_PROBE_CONSOLE_H
#define QUVANE_PROBE_CONSOLE_H

#include <cstdio>

// From here on Ctrl-C and SIGTERM (Ctrl-Break on Windows) set the stop request
// instead of ending the process.
void InstallStopHandler();
bool StopRequested();
// What asked to stop ("SIGINT", "SIGTERM", "Ctrl-C", ...), or "" when nothing did.
const char* StopReason();
bool IsTerminal(FILE* stream);
// Whether stream is a terminal that moves its cursor on ANSI escapes (on
// Windows, once its console has been asked to), so lines can be redrawn in place.
bool TerminalTakesEscapes(FILE* stream);

#endif
