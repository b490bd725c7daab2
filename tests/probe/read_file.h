// A whole file as text, for the checks of what the probe wrote.
#ifndef QUVANE_TESTS_PROBE_READ_FILE_H
#define QUVANE_TESTS_PROBE_READ_FILE_H

#include <fstream>
#include <sstream>
#include <string>

inline bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

#endif
