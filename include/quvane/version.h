/* quvane's version, the same as the library's (VERSION, SOVERSION, VERSIONINFO).
   Usable from C and C++; no function to call, so nothing is exported for it. */
#ifndef QUVANE_VERSION_H
#define QUVANE_VERSION_H

#define QUVANE_VERSION_MAJOR 0
#define QUVANE_VERSION_MINOR 1
#define QUVANE_VERSION_PATCH 0
#define QUVANE_VERSION_STRING "0.1.0"

#endif
