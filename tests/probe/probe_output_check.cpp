// Checks files the probe wrote:
//   probe_output_check trace FILE THREADS ITERATIONS
//   probe_output_check latency FILE PERIODS [MODE [THREADS]]   (MODE: the mode that must have run, or any)
//   probe_output_check svg FILE
//   probe_output_check info FILE
//   probe_output_check histfile FILE COLUMNS COUNT   (COUNT: the samples of each column)
// Exit 0 when the file holds what the probe promises, 1 with the reason otherwise.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json_value.h"
#include "latency_check.h"
#include "read_file.h"
#include "run_record_check.h"
#include "svg_check.h"
#include "trace_check.h"
#include "xml_check.h"

namespace {

// Returning the exit code lets main report a failure and leave in one statement.
int Fail(const std::string& why) {
  std::fprintf(stderr, "probe_output_check: %s\n", why.c_str());
  return 1;
}

// Reads the leading decimal digits; text without any gives 0.
uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The record, at the top of a document or in a member of it ("" for the top).
bool CheckRecordIn(const std::string& text, const char* member, std::string& error) {
  const std::optional<JsonValue> root = ParseJson(text, error);
  if (!root) return false;
  // The holder points into root, so the record has to be checked before this function returns.
  const JsonValue* holder = member[0] ? root->Find(member) : &*root;
  if (!holder) return error = std::string("no ") + member, false;
  return CheckRunRecord(*holder, error);
}

// A line per bin: its lower edge, then a count per column; the counts of
// each column add up to count, and the '# Total:' line says so.
bool CheckHistogramColumns(const std::string& text, size_t columns, unsigned long long count, std::string& error) {
  std::istringstream lines(text);
  std::vector<unsigned long long> totals(columns, 0);
  size_t bins = 0;
  bool totalLine = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // This test must precede the general "#" skip below, which would otherwise swallow the totals
    // line.
    if (line.starts_with("# Total:")) {
      // Drops the eight characters of "# Total:", leaving the stream at the first number.
      fields.ignore(8);
      for (size_t c = 0; c < columns; ++c) {
        unsigned long long said = 0;
        // A line with too few numbers fails as well, since the extraction itself then fails. "#
        // Total: 6 1" fails for a count of 6 because the second column says 1.
        if (!(fields >> said) || said != count) return error = "'# Total:' does not give every column's count", false;
      }
      totalLine = true;
      continue;
    }
    if (line.starts_with("#")) continue;
    double lowerEdge = 0;
    std::vector<unsigned long long> counts;
    fields >> lowerEdge;
    // Reading stops at the first thing that is not a count. "-2.000 1 0" gives the edge -2.000 and
    // the counts 1 and 0.
    for (unsigned long long n; fields >> n;) counts.push_back(n);
    // Reaching the end of the line shows that nothing unreadable stopped the loop. With at least
    // one column, an empty line fails too, having no counts.
    if (!fields.eof() || counts.size() != columns) {
      return error = "bin line '" + line + "' has not a count per column", false;
    }
    for (size_t c = 0; c < columns; ++c) totals[c] += counts[c];
    ++bins;
  }
  // Without this test a file holding no bins would pass for a count of 0, as its totals are all 0.
  if (!bins || !totalLine) return error = "no bins or no '# Total:' line", false;
  for (unsigned long long t : totals) {
    if (t != count) return error = "a column's bins hold " + std::to_string(t) + " samples", false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The mode stays empty unless a file is named too, and an empty mode ends in the usage message.
  // The code below can therefore read argv[2] freely.
  const std::string mode = argc > 2 ? argv[1] : "";
  std::string text, error;
  // The number of arguments is settled here for each mode, so the branches below index argv
  // without further tests, apart from latency's two optional ones.
  if ((mode == "trace" && argc != 5) || (mode == "latency" && (argc < 4 || argc > 6)) ||
      ((mode == "svg" || mode == "info") && argc != 3) || (mode == "histfile" && argc != 5) ||
      (mode != "trace" && mode != "latency" && mode != "svg" && mode != "info" && mode != "histfile")) {
    return Fail("usage: probe_output_check trace FILE THREADS ITERATIONS | latency FILE PERIODS [MODE [THREADS]] | "
                "svg FILE | info FILE | histfile FILE COLUMNS COUNT");
  }
  if (!ReadWholeFile(argv[2], text)) return Fail(std::string("cannot read ") + argv[2]);
  if (mode == "svg") {
    XmlSummary summary;
    // Being well formed comes first; the root's name and the readability of the drawing are looked
    // at after that.
    if (!CheckXml(text, summary, error)) return Fail(std::string(argv[2]) + " is not well-formed XML: " + error);
    if (summary.root != "svg") return Fail("root element is <" + summary.root + ">, not <svg>");
    if (!CheckSvgReadable(text, error)) return Fail(std::string(argv[2]) + ": " + error);
    std::printf("%s: well-formed SVG, %zu elements, every mark and bin readable\n", argv[2], summary.elements);
    return 0;
  }
  if (mode == "info") {
    // The empty member name means the record sits at the top of the document.
    if (!CheckRecordIn(text, "", error)) return Fail(std::string(argv[2]) + ": " + error);
    std::printf("%s: the run's record and info's figures\n", argv[2]);
    return 0;
  }
  if (mode == "histfile") {
    if (!CheckHistogramColumns(text, Number(argv[3]), Number(argv[4]), error)) {
      return Fail(std::string(argv[2]) + ": " + error);
    }
    std::printf("%s: %s columns of %s samples each\n", argv[2], argv[3], argv[4]);
    return 0;
  }
  if (mode == "latency") {
    // "any" turns into the empty string, which CheckLatencyJson takes as no demand. It lets a
    // caller give THREADS without fixing the mode.
    const std::string expectedMode = argc > 4 && std::string(argv[4]) != "any" ? argv[4] : "";
    const uint32_t threads = argc > 5 ? Number(argv[5]) : 1;
    if (!CheckLatencyJson(text, Number(argv[3]), true, error, nullptr, expectedMode)) {
      return Fail(std::string(argv[2]) + ": " + error);
    }
    // CheckLatencyJson hands back a verdict and not the tree, so the text is parsed again. It
    // parsed there already, which is why root is used without a test.
    const std::optional<JsonValue> root = ParseJson(text, error);
    const JsonValue* t = root->Find("threads");
    // The number is compared as written: for 2 threads, "2" matches but "2.0" does not.
    if (!t || t->text != std::to_string(threads)) {
      return Fail(std::string(argv[2]) + ": not " + std::to_string(threads) + " threads");
    }
    std::printf("%s: every series of %s periods on %u threads, histogram complete\n", argv[2], argv[3], threads);
    return 0;
  }
  // The trace mode is what remains here, as the other modes have returned and unknown ones were
  // refused.
  const uint32_t threads = Number(argv[3]);
  const uint32_t iterations = Number(argv[4]);
  if (!CheckWorkloadTrace(text, threads, iterations, true, error)) return Fail(std::string(argv[2]) + ": " + error);
  // A trace carries the run's record inside its otherData member, unlike the info and latency
  // documents, which have it at the top.
  if (!CheckRecordIn(text, "otherData", error)) return Fail(std::string(argv[2]) + ": otherData: " + error);
  std::printf("%s: %u threads x %u steps, every event present and in order, the run's record\n", argv[2], threads,
              iterations);
  return 0;
}
