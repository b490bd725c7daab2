/*
 * Passes the code on as unsigned: -1 becomes 0xFFFFFFFF.
 */
#include <windows.h>

#include "process_end.h"

void EndProcess(int code) { ExitProcess(static_cast<UINT>(code)); }
