// Checks files the probe wrote:
//   probe_output_check trace FILE THREADS ITERATIONS
//   probe_output_check latency FILE PERIODS [MODE]   (MODE: the mode that must have run)
//   probe_output_check svg FILE
// Exit 0 when the file holds what the probe promises, 1 with the reason otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "latency_check.h"
#include "read_file.h"
#include "trace_check.h"
#include "xml_check.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "probe_output_check: %s\n", why.c_str());
  return 1;
}

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  std::string text, error;
  if ((mode == "trace" && argc != 5) || (mode == "latency" && argc != 4 && argc != 5) || (mode == "svg" && argc != 3) ||
      (mode != "trace" && mode != "latency" && mode != "svg")) {
    return Fail("usage: probe_output_check trace FILE THREADS ITERATIONS | latency FILE PERIODS [MODE] | svg FILE");
  }
  if (!ReadWholeFile(argv[2], text)) return Fail(std::string("cannot read ") + argv[2]);
  if (mode == "svg") {
    XmlSummary summary;
    if (!CheckXml(text, summary, error)) return Fail(std::string(argv[2]) + " is not well-formed XML: " + error);
    if (summary.root != "svg") return Fail("root element is <" + summary.root + ">, not <svg>");
    std::printf("%s: well-formed SVG, %zu elements\n", argv[2], summary.elements);
    return 0;
  }
  if (mode == "latency") {
    if (!CheckLatencyJson(text, Number(argv[3]), true, error, nullptr, argc == 5 ? argv[4] : "")) {
      return Fail(std::string(argv[2]) + ": " + error);
    }
    std::printf("%s: every series of %s periods, histogram complete\n", argv[2], argv[3]);
    return 0;
  }
  const uint32_t threads = Number(argv[3]);
  const uint32_t iterations = Number(argv[4]);
  if (!CheckWorkloadTrace(text, threads, iterations, true, error)) return Fail(std::string(argv[2]) + ": " + error);
  std::printf("%s: %u threads x %u steps, every event present and in order\n", argv[2], threads, iterations);
  return 0;
}
