// Linked to the library (its import library on Windows): the loader loaded
// it before main, and the run-time load must find that same instance.
#include "load_way.h"

const char* CheckLoadWay(QuvaneModule& module) {
  return module.getEngine() == GetEngine__ZANDOVIR() ? nullptr : "the run-time load made a second instance";
}
