// Linked to a library that dlopens quvane from its constructor: the
// run-time load must find the instance that constructor made.
#include <dlfcn.h>

#include "load_way.h"

extern "C" int QuvaneOpenerLinked();

const char* CheckLoadWay(QuvaneModule&) {
  if (!QuvaneOpenerLinked()) return "the opener library is not linked";
  void* opened = dlopen(QUVANE_DEFAULT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (!opened) return "the opener library's constructor did not load the library";
  dlclose(opened);
  return nullptr;
}
