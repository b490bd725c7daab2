/*
 * Accepts whichever module was loaded, without comparing it with another instance.
 */
#include "load_way.h"

const char* CheckLoadWay(QuvaneModule&) { return nullptr; }
