/*
 * Runs exit handlers and static destructors while other threads still run.
 */
#include <cstdlib>

#include "process_end.h"

void EndProcess(int code) { std::exit(code); }
