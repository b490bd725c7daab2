// One pointer-sized word per thread, 0 until the thread sets it. Every log
// write reads it, so the read is inline in each backend: a thread_local on
// POSIX; on Windows a native TLS slot read from the thread's own block
// (MinGW's thread_local is emulated, a call and a lookup per access), and a
// read never changes the thread's last error.
#ifndef QUVANE_PLATFORM_THREAD_WORD_H
#define QUVANE_PLATFORM_THREAD_WORD_H

#if defined(_WIN32)
#include "platform/win32/thread_word.h"
#else
#include "platform/posix/thread_word.h"
#endif

#endif
