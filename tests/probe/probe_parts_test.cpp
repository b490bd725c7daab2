// The probe's pieces that need no library: options, statistics, the SVG and
// JSON writers; and the checkers the command-line tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chrome_trace.h"
#include "histogram.h"
#include "host_comparison.h"
#include "json_value.h"
#include "latency_check.h"
#include "latency_json.h"
#include "options.h"
#include "output_file.h"
#include "read_file.h"
#include "svg_check.h"
#include "svg_plot.h"
#include "trace_check.h"
#include "xml_check.h"

namespace {

// Runs ParseOptions as main would. args is taken by value because the program name is put in front
// and argv needs writable characters; its strings stay in place until the call returns.
bool Parse(std::vector<std::string> args, ProbeOptions& options, std::string& error) {
  args.insert(args.begin(), "quvane-probe");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);  // as main's argv ends
  // The closing null pointer is not counted in argc, hence the minus one.
  return ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), options, error);
}

// Each row is a whole command line with a telling part of the message it must produce, or nullptr
// when it must be accepted.
TEST(ProbeOptions, RejectsWhatNoCommandTakes) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // nullptr: accepted
  };
  // Some rows pin rules that are easy to break. "--" before the command ends just the options in
  // front of it, so "-- latency -l 5" is accepted, but after the command it turns "-q" into an
  // argument. --json is a plain flag for info and takes a file name for latency.
  // 99999999999999999999 does not fit in 64 bits. Giving both -l and -D is refused just as
  // --periods with --duration is.
  const Case cases[] = {
      {{}, nullptr},
      {{"latency", "--periods", "5", "--svg", "x.svg"}, nullptr},
      {{"--library", "x.so", "trace", "--threads", "2"}, nullptr},
      {{"trace", "--library", "x.so"}, nullptr},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"latency", "--bogus"}, "unknown option '--bogus' for latency"},
      {{"info", "--svg", "x.svg"}, "unknown option '--svg' for info"},
      {{"trace", "--svg", "x.svg"}, "unknown option '--svg' for trace"},
      {{"latency", "--periods"}, "option --periods needs a value"},
      {{"latency", "--periods", "0"}, "takes a whole number from 1 to"},
      {{"latency", "--periods", "-3"}, "takes a whole number"},
      {{"latency", "--periods", "12x"}, "takes a whole number"},
      {{"latency", "--period", "99999999999999999999"}, "takes a whole number"},
      {{"trace", "--threads", "65"}, "from 1 to 64"},
      {{"info", "extra"}, "unexpected argument 'extra'"},
      {{"latency", "--period=250", "--svg=-"}, nullptr},
      {{"--library=x.so", "trace", "--out", "-"}, nullptr},
      {{"help"}, nullptr},
      {{"--version"}, nullptr},
      {{"--period=100"}, "unknown option '--period' for info"},
      {{"latency", "--periods="}, "takes a whole number"},
      {{"--library", ""}, "option --library needs a file name"},
      {{"--library="}, "option --library needs a file name"},
      {{"latency", "--svg", ""}, "option --svg needs a file name (- for standard output)"},
      {{"latency", "--json="}, "option --json needs a file name"},
      {{"trace", "--out", ""}, "option --out needs a file name"},
      {{"latency", "--wait="}, "option --wait needs a value"},
      {{"latency", "--svg", "-", "--json", "-"}, "only one of --svg, --json and --histfile can go to standard output"},
      {{"latency", "--histfile=-", "--json", "-"}, "only one of --svg, --json and --histfile"},
      {{"latency", "-t", "3", "-i500", "-l", "7", "-qm", "-D", "2"}, "cannot both be given"},
      {{"latency", "-t", "65"}, "option --threads takes a whole number from 1 to 64"},
      {{"latency", "-x"}, "unknown option '-x' for latency"},
      {{"latency", "-q", "-l"}, "option -l needs a value"},
      {{"trace", "-q"}, "unknown option '-q' for trace"},
      {{"--", "latency", "-l", "5"}, nullptr},
      {{"info", "--", "--help"}, "unexpected argument '--help'"},
      {{"latency", "-l", "5", "--", "-q"}, "unexpected argument '-q'"},
      {{"--threads", "2", "trace"}, "unknown option '--threads' before the command: trace's options follow it"},
      {{"latency", "--histogram", "0"}, "option --histogram takes a whole number from 1 to"},
      {{"latency", "--histfile="}, "option --histfile needs a file name"},
      {{"info", "--json"}, nullptr},
      {{"info", "--json=x.json"}, "option --json takes no value"},
      {{"latency", "--json"}, "option --json needs a value"},
      {{"trace", "--json"}, "unknown option '--json' for trace"},
      {{"--help=1"}, "option --help takes no value"},
      {{"help", "latency"}, "unexpected argument 'latency'"},
      {{"latency", "--priority", "80", "--mlock", "--affinity", "0", "--duration", "2"}, nullptr},
      {{"latency", "--priority", "0"}, "from 1 to 99"},
      {{"latency", "--mlock=1"}, "option --mlock takes no value"},
      {{"trace", "--mlock"}, "unknown option '--mlock' for trace"},
      {{"latency", "--duration", "1", "--periods", "5"}, "cannot both be given"},
      {{"latency", "--duration", "86400", "--period", "1"}, "too long for a period this short"},
      {{"latency", "--mode", "event"}, nullptr},
      {{"latency", "--mode=sleep"}, nullptr},
      {{"latency", "--mode", "bogus"}, "option --mode takes sleep or event, not 'bogus'"},
      {{"latency", "--mode", "Event"}, "option --mode takes sleep or event, not 'Event'"},
      {{"latency", "--mode="}, "option --mode needs a value"},
      {{"info", "--mode", "event"}, "unknown option '--mode' for info"},
  };
  for (const Case& c : cases) {
    // A fresh object for each row keeps values set by one command line out of the next.
    ProbeOptions options;
    std::string error;
    const bool ok = Parse(c.args, options, error);
    // Names the failing row by its first two arguments; the empty row needs its own text since it
    // has no args[0].
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) {
      // A substring is enough, so rows need not repeat the full wording or the upper limits.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Covers what an empty command line leaves in the options, then how long, joined and short forms
// fill them.
TEST(ProbeOptions, DefaultsAndValues) {
  ProbeOptions options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error));
  EXPECT_EQ(options.command, "info");
  EXPECT_EQ(options.library, "");
  EXPECT_EQ(options.wait, "next-multiple-us");
  EXPECT_EQ(options.mode, "sleep");
  EXPECT_EQ(options.periodUs, 1000u);
  EXPECT_EQ(options.periods, 10000u);
  EXPECT_EQ(options.threads, 4u);

  // A separate object, because the defaults in options are looked at again further down.
  ProbeOptions set;
  ASSERT_TRUE(Parse({"--library", "lib.so", "latency", "--wait", "until-us", "--period", "250", "--periods", "7"}, set,
                    error));
  EXPECT_EQ(set.library, "lib.so");
  EXPECT_EQ(set.command, "latency");
  EXPECT_EQ(set.wait, "until-us");
  EXPECT_EQ(set.periodUs, 250u);
  EXPECT_EQ(set.periods, 7u);
  EXPECT_FALSE(set.OutputToStandardOutput());

  struct Joined {
    std::vector<std::string> args;
    bool help, version, toStandardOutput;
  };
  // Help and version can be asked for by a word or an option. One output given as "-" is enough to
  // count as standard output, even when another goes to a file.
  const Joined joined[] = {
      {{"help"}, true, false, false},
      {{"--version"}, false, true, false},
      {{"trace", "--out=-"}, false, false, true},
      {{"latency", "--json", "-", "--svg=a=b.svg"}, false, false, true},
      {{"latency", "--json=out.json"}, false, false, false},
  };
  for (const Joined& j : joined) {
    ProbeOptions o;
    ASSERT_TRUE(Parse(j.args, o, error)) << error;
    EXPECT_EQ(o.help, j.help) << j.args[0];
    EXPECT_EQ(o.version, j.version) << j.args[0];
    EXPECT_EQ(o.OutputToStandardOutput(), j.toStandardOutput) << j.args[0];
  }
  ProbeOptions timed;
  ASSERT_TRUE(Parse({"latency", "--duration", "3", "--period", "2000", "--affinity=2"}, timed, error)) << error;
  // Each period costs two waits of 2000 µs, so 3 s hold 3000000 / 4000 = 750 periods.
  EXPECT_EQ(timed.periods, 750u) << "each period a quvane wait and a host sleep";
  EXPECT_EQ(timed.processor, 2u);
  // Looks back at the first, empty command line: without --affinity no processor is chosen.
  EXPECT_EQ(options.processor, kAnyProcessor);
  ProbeOptions shortNames;
  // Short options may carry their value directly (-i500, -a1), and flags can share one dash: -qm
  // sets both quiet and lockMemory.
  ASSERT_TRUE(Parse({"latency", "-t", "3", "-i500", "-qm", "-l", "7", "--histogram=5", "--histfile", "h.txt", "-a1",
                     "-p", "9", "-w", "until-us", "-M", "event"},
                    shortNames, error))
      << error;
  EXPECT_EQ(shortNames.measuringThreads, 3u);
  EXPECT_EQ(shortNames.periodUs, 500u);
  EXPECT_EQ(shortNames.periods, 7u);
  EXPECT_TRUE(shortNames.quiet && shortNames.lockMemory);
  EXPECT_EQ(shortNames.histogramUs, 5u);
  EXPECT_EQ(shortNames.histfilePath, "h.txt");
  EXPECT_EQ(shortNames.processor, 1u);
  EXPECT_EQ(shortNames.priority, 9u);
  EXPECT_EQ(shortNames.wait, "until-us");
  EXPECT_EQ(shortNames.mode, "event");
  // The command line is kept as it was typed, joined by single blanks, with short names and joined
  // values left unexpanded.
  EXPECT_EQ(shortNames.commandLine,
            "quvane-probe latency -t 3 -i500 -qm -l 7 --histogram=5 --histfile h.txt -a1 -p 9 -w until-us -M event");
  ProbeOptions traced;
  // The same letters fill other fields under trace: -t sets threads, not measuringThreads, and -l
  // sets iterations, not periods.
  ASSERT_TRUE(Parse({"-L", "x.so", "trace", "-t", "2", "-l", "9", "-o", "-", "-i", "30"}, traced, error)) << error;
  EXPECT_EQ(traced.library, "x.so");
  EXPECT_EQ(traced.threads, 2u);
  EXPECT_EQ(traced.iterations, 9u);
  EXPECT_EQ(traced.periodUs, 30u);
  EXPECT_TRUE(traced.OutputToStandardOutput());
  EXPECT_EQ(options.measuringThreads, 1u);
  EXPECT_FALSE(options.quiet);
  ProbeOptions equals;
  ASSERT_TRUE(Parse({"latency", "--svg=a=b.svg", "--period=250"}, equals, error));
  // The option is split at its first "=", so the file name may contain another one.
  EXPECT_EQ(equals.svgPath, "a=b.svg");
  EXPECT_EQ(equals.periodUs, 250u);
}

// A directory of its own for each test that writes files.
std::filesystem::path ScratchDirectory(const std::string& name) {
  // The directory sits below the current one, and remains of an earlier run are removed first, so
  // a test can count files from zero.
  const std::filesystem::path dir = std::filesystem::current_path() / (name + ".scratch");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no promised order; sorting makes the list comparable with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// Follows an output through its three ends: dropped without Commit, committed over an existing
// file, and failing to open.
TEST(OutputFileTest, TargetAppearsOnlyWhenComplete) {
  const std::filesystem::path dir = ScratchDirectory("output_file");
  const std::string target = (dir / "out.txt").string();
  {
    // The inner scope matters: it destroys the object without a Commit, and the check after the
    // scope then expects its temporary file to be gone.
    OutputFile abandoned;
    ASSERT_TRUE(abandoned.Open(target)) << abandoned.Error();
    EXPECT_EQ(FilesIn(dir).size(), 1u);  // the temporary file only
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_TRUE(FilesIn(dir).empty()) << "an output never completed leaves nothing";

  // The unnamed stream is closed at the end of this statement, so "old" is in the file before Open
  // runs.
  std::ofstream(target) << "old";
  OutputFile out;
  ASSERT_TRUE(out.Open(target)) << out.Error();
  std::string text;
  ASSERT_TRUE(ReadWholeFile(target, text));
  EXPECT_EQ(text, "old") << "the target is untouched until the output is complete";
  ASSERT_TRUE(out.Commit("new text\n")) << out.Error();
  ASSERT_TRUE(ReadWholeFile(target, text));
  EXPECT_EQ(text, "new text\n");
  // Finding just the target shows that the temporary file did not survive the commit.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"out.txt"});

  OutputFile nowhere;
  // Open fails when the directory is missing instead of creating it, and leaves nothing behind.
  EXPECT_FALSE(nowhere.Open((dir / "no-such-dir" / "x").string()));
  EXPECT_NE(nowhere.Error().find("cannot write "), std::string::npos) << nowhere.Error();
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"out.txt"});

  OutputFile standardOutput;
  // "-" stands for standard output, so no file may appear in the directory.
  EXPECT_TRUE(standardOutput.Open("-"));
  EXPECT_EQ(standardOutput.Name(), "standard output");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"out.txt"});
  // A failed ASSERT returns before this line; the leftovers are then removed by ScratchDirectory
  // in the next run.
  std::filesystem::remove_all(dir);
}

TEST(LatencySummary, NearestRankPercentiles) {
  std::vector<int64_t> samples;
  // The samples go in from largest to smallest, so the summary cannot rely on the order it is
  // given.
  for (int64_t v = 100; v >= 1; --v) samples.push_back(v * 1000);
  const LatencySummary s = Summarize(samples);
  EXPECT_EQ(s.count, 100u);
  EXPECT_EQ(s.minNs, 1000);
  // With 100 samples the nearest rank of p50 is the 50th smallest, 50000, and that of p99 the
  // 99th, 99000. No interpolation takes place.
  EXPECT_EQ(s.p50Ns, 50000);
  EXPECT_EQ(s.p99Ns, 99000);
  EXPECT_EQ(s.maxNs, 100000);
  // The mean of 1000 to 100000 in steps of 1000 is (1000 + 100000) / 2 = 50500.
  EXPECT_DOUBLE_EQ(s.meanNs, 50500);

  // With a single sample the least value and both percentiles are that sample, here a negative
  // one: a wake-up can count as early.
  const LatencySummary one = Summarize({-7});
  EXPECT_EQ(one.minNs, -7);
  EXPECT_EQ(one.p50Ns, -7);
  EXPECT_EQ(one.p99Ns, -7);
  // For no samples just the count is pinned; the other figures carry no meaning then.
  EXPECT_EQ(Summarize({}).count, 0u);
}

TEST(LatencyHistogram, BinsCoverEverySampleOnce) {
  std::vector<LatencySeries> series{{"a", {}}, {"b", {}}};
  // These errors run from -3000 to 36960 ns, so the first bin has to begin at or below a negative
  // value.
  for (int i = 0; i < 1000; ++i) series[0].errorsNs.push_back(-3000 + i * 40);
  series[1].errorsNs.assign(200, 5000);
  series[1].errorsNs.push_back(2000000000);  // beyond the 99th percentile: the last bin takes it
  const BinLayout layout = ChooseBins(series, 20);
  // One bin more than the 20 asked for is allowed.
  EXPECT_LE(layout.bins, 21u);
  EXPECT_LE(layout.firstNs, -3000);
  // Bin widths are whole microseconds.
  EXPECT_EQ(layout.widthNs % 1000, 0);
  for (const LatencySeries& s : series) {
    uint64_t total = 0;
    for (uint64_t c : CountBins(layout, s.errorsNs)) total += c;
    // The sum must match for each series on its own, outliers included; a sample outside the
    // layout may not be dropped.
    EXPECT_EQ(total, s.errorsNs.size());
  }
  EXPECT_EQ(CountBins(layout, {2000000000}).back(), 1u);
  EXPECT_EQ(layout.BinOf(-3000), 0u);
}

// Renders a document from known samples and holds it to CheckLatencyJson, so writer and checker
// are tested against each other.
TEST(LatencyJson, FiguresAndHistogramWithAndWithoutSamples) {
  struct Case {
    std::vector<LatencySeries> series;
    uint32_t periods;
    bool allPeriods;
  };
  // The rows are a full run, a stopped run whose host series is empty, and a stopped run without
  // samples at all.
  const Case cases[] = {
      {{{"quvane", {1000, 2000, 2000, 900000}}, {"clock_nanosleep", {50, 60, -70, 80}}}, 4, true},
      {{{"quvane", {-5000, 3000}}, {"clock_nanosleep", {}}}, 4, false},
      {{{"quvane", {}}, {"clock_nanosleep", {}}}, 4, false},
  };
  for (const Case& c : cases) {
    const HostComparison againstHost = CompareWithHost(c.series[0].errorsNs, c.series[1].errorsNs);
    const RunRecord record{"1.2.3", "quvane-probe latency", "lib.so", "", "TSC", 1000, "2026-12-25T11:00:00.000Z",
                           "2026-12-25T11:00:01.500Z", {"Linux", "host", "6.1", "#1", "x86_64", 4}};
    // The run's series are passed again as those of its single thread, which makes the perThread
    // sums equal to the run's counts.
    const std::string json = RenderLatencyJson(record, {"Wait", "event", "event", 1000, c.periods,
                                                        c.allPeriods ? "" : "SIGINT", againstHost, true},
                                               c.series, {c.series}, ChooseBins(c.series, 20));
    std::string error;
    long long minErrorNs = 0;
    EXPECT_TRUE(CheckLatencyJson(json, c.periods, c.allPeriods, error, &minErrorNs, "event")) << error << "\n" << json;
    // The same document says that event ran, so expecting sleep must fail.
    EXPECT_FALSE(CheckLatencyJson(json, c.periods, c.allPeriods, error, nullptr, "sleep")) << json;
    // Without samples CheckSeries leaves minErrorNs alone, so there is nothing to compare.
    if (!c.series[0].errorsNs.empty()) {
      // The first row gives -70, the host's least error, against the wait's 1000. In the second
      // the host is empty and counts as 0, which does not win against -5000.
      EXPECT_EQ(minErrorNs, std::min(Summarize(c.series[0].errorsNs).minNs,
                                     c.series[1].errorsNs.empty() ? 0 : Summarize(c.series[1].errorsNs).minNs));
    }
    const std::optional<JsonValue> doc = ParseJson(json, error);
    ASSERT_TRUE(doc);
    // A full run has a null stoppedBy, a stopped one the signal's name as a string.
    EXPECT_EQ(doc->Find("stoppedBy")->type, c.allPeriods ? JsonValue::Type::kNull : JsonValue::Type::kString);
    const JsonValue* ratios = doc->Find("againstHost");
    ASSERT_TRUE(ratios);
    // When no comparison is possible, the member is still written, but as null. That is why its
    // presence is asserted before its type.
    ASSERT_EQ(ratios->type, againstHost.valid ? JsonValue::Type::kObject : JsonValue::Type::kNull) << json;
    if (againstHost.valid) {
      const JsonValue* met = ratios->Find("eventTarget")->Find("met");
      ASSERT_TRUE(met);
      EXPECT_EQ(met->boolean, againstHost.MeetsEventTarget());
    }
  }
}

// Tests the ratios of the wait's p50 and p99 to the host's, and which ratios still meet the event
// target.
TEST(HostComparison, RatiosOfP50AndP99AndTheEventTarget) {
  struct Case {
    std::vector<int64_t> wait, host;
    bool valid;
    double p50Ratio, p99Ratio;
    bool met;
  };
  const std::vector<int64_t> host(100, 50000);
  std::vector<int64_t> slowTail(100, 50000);  // p99 of 100 samples by nearest rank is the 99th
  // Once sorted, these two are the 99th and 100th samples, so p99 becomes 70000 and its ratio
  // 70000 / 50000 = 1.4 while p50 stays at 1.0. One slow sample alone would leave p99 at 50000.
  slowTail[98] = slowTail[99] = 70000;
  // 60000 / 50000 = 1.2 still meets the target, and 1.22 does not. A negative wait is valid and
  // gives -0.4. A host figure of zero or below gives no usable ratio, so the comparison is
  // invalid, as it is when either side is empty; an invalid one does not meet the target.
  const Case cases[] = {
      {std::vector<int64_t>(100, 25000), host, true, 0.5, 0.5, true},
      {std::vector<int64_t>(100, 60000), host, true, 1.2, 1.2, true},
      {std::vector<int64_t>(100, 61000), host, true, 1.22, 1.22, false},
      {slowTail, host, true, 1.0, 1.4, false},
      {std::vector<int64_t>(100, -20000), host, true, -0.4, -0.4, true},
      {{}, host, false, 0, 0, false},
      {host, {}, false, 0, 0, false},
      {host, std::vector<int64_t>(100, 0), false, 0, 0, false},
      {host, std::vector<int64_t>(100, -1000), false, 0, 0, false},
  };
  for (const Case& c : cases) {
    const HostComparison r = CompareWithHost(c.wait, c.host);
    SCOPED_TRACE(testing::Message() << c.p50Ratio << " " << c.p99Ratio);
    EXPECT_EQ(r.valid, c.valid);
    if (c.valid) {
      // The ratios are floating-point quotients, so they are compared with a small tolerance.
      EXPECT_NEAR(r.p50Ratio, c.p50Ratio, 1e-9);
      EXPECT_NEAR(r.p99Ratio, c.p99Ratio, 1e-9);
    }
    EXPECT_EQ(r.MeetsEventTarget(), c.met);
  }
}

TEST(LatencyReport, SaysWhenASeriesHasNoSamples) {
  const std::vector<LatencySeries> series{{"quvane", {1000, 2000}}, {"clock_nanosleep", {}}};
  // The report is written to a stream, so a temporary file catches it for reading back.
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  PrintLatencyReport(out, series, series, ChooseBins(series, 20));
  std::rewind(out);
  std::string text;
  // The character is held in an int so that EOF stays distinct from every byte value.
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  EXPECT_NE(text.find("clock_nanosleep                            0 no samples"), std::string::npos) << text;
  // An empty series must not show up as a row of zeros, which would read like a perfect result.
  EXPECT_EQ(text.find("0.0       0.0"), std::string::npos) << text;
}

TEST(LatencySvg, WellFormedWhateverTheNames) {
  // Names with markup characters, a series without samples, and no series at all.
  const std::vector<LatencySeries> cases[] = {
      {{"Wait<1> & \"friends\" 'x'", {1000, 2000, 2000, 900000}}, {"clock_nanosleep", {50, 60}}},
      {{"empty", {}}},
      {},
  };
  for (const auto& series : cases) {
    // XML 1.0 forbids the character U+0001 even as a reference, so the title's copy may not reach
    // the document unchanged. CheckXml refuses such text.
    const std::string svg = RenderLatencySvg(series, ChooseBins(series, 20), "title <&> \x01 end");
    XmlSummary summary;
    std::string error;
    EXPECT_TRUE(CheckXml(svg, summary, error)) << error;
    EXPECT_EQ(summary.root, "svg");
    EXPECT_NE(svg.find("wake-up error (\u00b5s"), std::string::npos);
  }
  // Each series with samples marks its p50, p99 and max, in µs.
  const std::vector<LatencySeries> marked{{"a", {1000, 2000, 3000, 9000}}, {"b", {}}};
  const std::string svg = RenderLatencySvg(marked, ChooseBins(marked, 20), "t");
  for (const char* mark : {"p50 2.0 \u00b5s", "p99 9.0 \u00b5s", "max 9.0 \u00b5s"}) {
    EXPECT_NE(svg.find(mark), std::string::npos) << mark;
  }
  size_t lines = 0;
  // Counts dashed lines, of which each mark has one; starting at at + 1 steps past the one just
  // found.
  for (size_t at = svg.find("stroke-dasharray"); at != std::string::npos; at = svg.find("stroke-dasharray", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << "three marks for the series with samples, none for the empty one";
}

// A run as the probe's default one draws it: tall bins around p50, single
// periods far out, marks of three series close together near the right edge.
TEST(LatencySvg, EveryMarkAndEveryNonEmptyBinReadable) {
  std::vector<LatencySeries> series{{"WaitUntilNextMultipleMicroSeconds", {}}, {"clock_nanosleep", {}},
                                    {"overshoot past the slept ms", {}}};
  // The bulk of the three series lies at 100 to 149, 80 to 119 and 30 to 89 µs, so bars and marks
  // crowd together.
  for (int i = 0; i < 10000; ++i) {
    series[0].errorsNs.push_back(100000 + (i % 50) * 1000);
    series[1].errorsNs.push_back(80000 + (i % 40) * 1000);
    series[2].errorsNs.push_back(30000 + (i % 60) * 1000);
  }
  // One sample of 10000 cannot move p99, whose rank is 9900, so the maximum stands far from the
  // other marks.
  for (LatencySeries& s : series) s.errorsNs.back() = 900000;  // one period in a far bin, the max
  series[0].errorsNs[0] = 5000;                                   // one period in the first bin
  // The drawing has to stay readable both with the width left to ChooseBins (0) and with fixed
  // bins of 1 µs, which are many and narrow.
  for (const int64_t width : {int64_t{0}, int64_t{1000}}) {
    const BinLayout layout = ChooseBins(series, 20, width);
    const std::string svg = RenderLatencySvg(series, layout, "t");
    std::string error;
    EXPECT_TRUE(CheckSvgReadable(svg, error)) << error << "\n" << svg;
    size_t bars = 0, nonEmpty = 0;
    // A bar carries one <title>, so counting titles counts bars.
    for (size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1)) ++bars;
    for (const LatencySeries& s : series) {
      // The comparison adds 1 for a bin with samples and 0 otherwise; an empty bin must not get a
      // bar.
      for (uint64_t c : CountBins(layout, s.errorsNs)) nonEmpty += c != 0;
    }
    EXPECT_EQ(bars, nonEmpty) << "a bar for every non-empty bin";
  }
  // The checker itself: a flat bar, a label on a bar or under the legend.
  const std::string head = "<svg width=\"900\" height=\"500\">";
  // In order: a bar just 1.5 high; a label at (103, 62) on a bar that covers x 100 to 130 and y 50
  // to 350; a label at (640, 60) over the legend text that starts at (618, 58); and a label that
  // starts 5 short of the right edge at 900 and runs past it.
  const std::string unreadable[] = {
      head + "<rect x=\"100\" y=\"300\" width=\"5\" height=\"1.5\"><title>a: 1</title></rect></svg>",
      head + "<rect x=\"100\" y=\"50\" width=\"30\" height=\"300\"><title>a: 9</title></rect>"
             "<text x=\"103\" y=\"62\" font-size=\"10\">p50 1.0 \u00b5s</text></svg>",
      head + "<rect x=\"600\" y=\"48\" width=\"12\" height=\"12\"/><text x=\"618\" y=\"58\">clock</text>"
             "<text x=\"640\" y=\"60\" font-size=\"10\">max 9.0 \u00b5s</text></svg>",
      head + "<text x=\"895\" y=\"60\" font-size=\"10\">p99 9.0 \u00b5s</text></svg>",
  };
  for (const std::string& svg : unreadable) {
    std::string error;
    EXPECT_FALSE(CheckSvgReadable(svg, error)) << svg;
  }
}

TEST(LatencyHistogram, FixedWidthAndColumnsOfCounts) {
  const std::vector<LatencySeries> series{{"a", {-1500, 0, 2500, 2600, 7000, 100000}}, {"b", {1000}}};
  const BinLayout layout = ChooseBins(series, 20, 2000);
  EXPECT_EQ(layout.widthNs, 2000);
  // The least error, -1500, is rounded down to a multiple of the width. Rounding toward zero would
  // start at 0 and leave that sample below the first bin.
  EXPECT_EQ(layout.firstNs, -2000);
  const std::string text = RenderHistogramColumns(series, layout);
  EXPECT_NE(text.find("# columns: a | b\n"), std::string::npos) << text;
  // Edges are printed in µs. -1500 falls in the bin from -2, the 0 of a and the 1000 of b in the
  // bin from 0, and 2500 and 2600 in the bin from 2.
  EXPECT_NE(text.find("\n   -2.000 1 0\n    0.000 1 1\n    2.000 2 0\n"), std::string::npos) << text;
  // The totals cover all samples, including the far one at 100000 ns.
  EXPECT_NE(text.find("# Total: 6 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# Max Latencies (us): 100.000 1.000\n"), std::string::npos) << text;
}

TEST(ChromeTrace, StringsRoundTripThroughAStrictParser) {
  struct Case {
    std::string in;
    std::string decoded;
  };
  // Valid UTF-8 comes through unchanged. Malformed input turns into U+FFFD (ef bf bd) byte by
  // byte: the cut sequence of two bytes gives two, the encoded surrogate of three bytes gives
  // three.
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {"tab\tnew\nline\r\x01\x1f", "tab\tnew\nline\r\x01\x1f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Going through the strict parser also shows that the writer's escapes are legal JSON, not
    // just that the text survives.
    const std::optional<JsonValue> v = ParseJson(JsonString(c.in), error);
    ASSERT_TRUE(v) << error << " for " << JsonString(c.in);
    EXPECT_EQ(v->text, c.decoded);
  }
}

TEST(ChromeTrace, EventsKeepTheirOrderAndExactTimes) {
  // The second event starts before the first, and the items are still expected in the order given.
  // The last time is the largest 64-bit value, which a double could not hold exactly.
  const std::vector<TraceEvent> events{
      {"step", 1234567, 0, 1, 0x10001, 0},
      {"wait \"long\"", 1000000, 234567, 1, 0x10002, 234567},
      {"step", 18446744073709551615ull, 0, 2, 0x20001, 0xFFFFFFFF},
  };
  std::string error;
  const std::optional<JsonValue> doc =
      ParseJson(RenderChromeTrace("probe \\ test", 4242, {{1, "worker 1"}, {2, "worker 2"}}, events), error);
  ASSERT_TRUE(doc) << error;
  const JsonValue* list = doc->Find("traceEvents");
  ASSERT_TRUE(list);
  // Three naming items, one for the process and one for each thread, come before the events; so
  // the events start at index 3.
  ASSERT_EQ(list->items.size(), 3u + events.size());
  EXPECT_EQ(list->items[0].Find("args")->Find("name")->text, "probe \\ test");
  for (const JsonValue& item : list->items) EXPECT_EQ(item.Find("pid")->text, "4242");
  EXPECT_EQ(list->items[1].Find("tid")->text, "1");
  EXPECT_EQ(list->items[1].Find("args")->Find("name")->text, "worker 1");
  const JsonValue& step = list->items[3];
  // An event without a duration is written as an instant ("i"), one with a duration as a complete
  // event ("X") with dur.
  EXPECT_EQ(step.Find("ph")->text, "i");
  EXPECT_EQ(step.Find("ts")->text, "1234.567");
  // The trace gives µs with three decimals, so scaling by 1000 brings back the original
  // nanoseconds exactly.
  EXPECT_EQ(Thousandths(*step.Find("ts")), 1234567);
  const JsonValue& wait = list->items[4];
  EXPECT_EQ(wait.Find("name")->text, "wait \"long\"");
  EXPECT_EQ(wait.Find("ph")->text, "X");
  EXPECT_EQ(wait.Find("ts")->text, "1000.000");
  EXPECT_EQ(wait.Find("dur")->text, "234.567");
  EXPECT_EQ(wait.Find("args")->Find("data")->text, "234567");
  // The digits are compared as text, since the value in nanoseconds is beyond long long.
  EXPECT_EQ(list->items[5].Find("ts")->text, "18446744073709551.615");
  EXPECT_EQ(list->items[5].Find("args")->Find("data")->text, "4294967295");
}

TEST(ChromeTrace, WorkloadCheckFollowsThreadNamesToWorkers) {
  // Two workers on threads 501 and 502 of process 77, one step each.
  const auto events = [](uint32_t secondTid) {
    // The code's upper 16 bits hold the worker and the lower ones the event: 0x20001 is worker 2's
    // step and 0x20002 its wait. Changing secondTid moves worker 2's events to another thread
    // without changing their codes.
    return std::vector<TraceEvent>{{"step", 1000, 0, 501, 0x10001, 0},
                                   {"step", 1100, 0, secondTid, 0x20001, 0},
                                   {"WaitMicroSeconds", 1000, 500, 501, 0x10002, 500},
                                   {"WaitMicroSeconds", 1100, 500, secondTid, 0x20002, 500}};
  };
  const std::vector<TraceThread> named{{501, "worker 1"}, {502, "worker 2"}};
  struct Case {
    std::string document;
    bool valid;
  };
  std::string swappedPid = RenderChromeTrace("p", 77, named, events(502));
  // Changes the last pid in the document alone. Both texts are 8 characters long, so the rest
  // stays as it was.
  swappedPid.replace(swappedPid.rfind("\"pid\":77"), 8, "\"pid\":78");
  const Case cases[] = {
      {RenderChromeTrace("p", 77, named, events(502)), true},
      {RenderChromeTrace("p", 77, named, events(501)), false},                          // worker 2's code on worker 1's thread
      {RenderChromeTrace("p", 77, {{501, "worker 1"}}, events(502)), false},            // a worker's thread unnamed
      {RenderChromeTrace("p", 77, {{501, "worker 1"}, {502, "worker 1"}}, events(502)), false},  // named twice
      {swappedPid, false},                                                               // another process
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CheckWorkloadTrace(c.document, 2, 1, true, error), c.valid) << error << "\n" << c.document;
  }
  std::string error;
  // The document has one step for each worker while two are asked for. It fails when the run must
  // be complete and passes when it may have stopped early.
  EXPECT_FALSE(CheckWorkloadTrace(RenderChromeTrace("p", 77, named, events(502)), 2, 2, true, error));
  EXPECT_TRUE(CheckWorkloadTrace(RenderChromeTrace("p", 77, named, events(502)), 2, 2, false, error)) << error;
}

TEST(OutputCheckers, RejectMalformedDocuments) {
  // Each text breaks the grammar in one spot, such as a raw control character, an unknown escape,
  // a leading zero, text after the value, a lone surrogate or a byte that is not UTF-8.
  const char* badJson[] = {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"\x01\"", "\"\\x\"", "01", "1.", "[1] 2",
                           "\"\\ud800\"", "\"\xff\"", "tru"};
  for (const char* text : badJson) {
    std::string error;
    EXPECT_FALSE(ParseJson(text, error)) << text;
  }
  // These include an unquoted and a repeated attribute, an undefined entity, a reference without
  // its semicolon, two roots, and text ahead of the root.
  const char* badXml[] = {"", "<a>", "<a></b>", "<a><b></a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>",
                          "<a>&nope;</a>", "<a>&amp</a>", "<a/><b/>", "<a x=\"<\"/>", "text<a/>", "<a>\x01</a>"};
  for (const char* text : badXml) {
    XmlSummary summary;
    std::string error;
    EXPECT_FALSE(CheckXml(text, summary, error)) << text;
  }
  XmlSummary summary;
  std::string error;
  // The counterpart to the refusals: a declaration, a comment, single quotes, character references
  // and a CDATA section are all legal, so the checker must not be too strict.
  EXPECT_TRUE(CheckXml("<?xml version=\"1.0\"?>\n<!-- c --><a x='1'><b/>t &amp; &#60; &#x3e;<![CDATA[<]]></a>\n",
                       summary, error))
      << error;
  // Just a and b count; the declaration, the comment and the CDATA section are not elements.
  EXPECT_EQ(summary.elements, 2u);
}

}  // namespace
