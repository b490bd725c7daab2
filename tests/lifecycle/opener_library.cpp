// A library whose constructor dlopens quvane, before main runs: a program
// linked to it has quvane loaded at run time, yet from the loader's start-up.
#include <dlfcn.h>

namespace {
__attribute__((constructor)) void OpenQuvane() { dlopen(QUVANE_DEFAULT_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
}  // namespace

// The program's reference to this library, so that the link keeps it.
extern "C" int QuvaneOpenerLinked() { return 1; }
