// Checks files the probe wrote:
//   probe_output_check trace FILE THREADS ITERATIONS
//   probe_output_check svg FILE
// Exit 0 when the file holds what the probe promises, 1 with the reason otherwise.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "trace_check.h"
#include "xml_check.h"

namespace {

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "probe_output_check: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  std::string text, error;
  if ((mode == "trace" && argc != 5) || (mode == "svg" && argc != 3) || (mode != "trace" && mode != "svg")) {
    return Fail("usage: probe_output_check trace FILE THREADS ITERATIONS | svg FILE");
  }
  if (!ReadFile(argv[2], text)) return Fail(std::string("cannot read ") + argv[2]);
  if (mode == "svg") {
    XmlSummary summary;
    if (!CheckXml(text, summary, error)) return Fail(std::string(argv[2]) + " is not well-formed XML: " + error);
    if (summary.root != "svg") return Fail("root element is <" + summary.root + ">, not <svg>");
    std::printf("%s: well-formed SVG, %zu elements\n", argv[2], summary.elements);
    return 0;
  }
  const uint32_t threads = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t iterations = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (!CheckWorkloadTrace(text, threads, iterations, error)) return Fail(std::string(argv[2]) + ": " + error);
  std::printf("%s: %u threads x %u steps, every event present and in order\n", argv[2], threads, iterations);
  return 0;
}
