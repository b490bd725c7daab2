// The probe's pieces that need no library: options, statistics, the SVG and
// JSON writers; and the checkers the command-line tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chrome_trace.h"
#include "histogram.h"
#include "json_value.h"
#include "options.h"
#include "svg_plot.h"
#include "xml_check.h"

namespace {

bool Parse(std::vector<std::string> args, ProbeOptions& options, std::string& error) {
  args.insert(args.begin(), "quvane-probe");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ProbeOptions, RejectsWhatNoCommandTakes) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // nullptr: accepted
  };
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
  };
  for (const Case& c : cases) {
    ProbeOptions options;
    std::string error;
    const bool ok = Parse(c.args, options, error);
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(ProbeOptions, DefaultsAndValues) {
  ProbeOptions options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error));
  EXPECT_EQ(options.command, "info");
  EXPECT_EQ(options.library, "");
  EXPECT_EQ(options.wait, "next-multiple-us");
  EXPECT_EQ(options.periodUs, 1000u);
  EXPECT_EQ(options.periods, 10000u);
  EXPECT_EQ(options.threads, 4u);

  ProbeOptions set;
  ASSERT_TRUE(Parse({"--library", "lib.so", "latency", "--wait", "until-us", "--period", "250", "--periods", "7"}, set,
                    error));
  EXPECT_EQ(set.library, "lib.so");
  EXPECT_EQ(set.command, "latency");
  EXPECT_EQ(set.wait, "until-us");
  EXPECT_EQ(set.periodUs, 250u);
  EXPECT_EQ(set.periods, 7u);
}

TEST(LatencySummary, NearestRankPercentiles) {
  std::vector<int64_t> samples;
  for (int64_t v = 100; v >= 1; --v) samples.push_back(v * 1000);
  const LatencySummary s = Summarize(samples);
  EXPECT_EQ(s.count, 100u);
  EXPECT_EQ(s.minNs, 1000);
  EXPECT_EQ(s.p50Ns, 50000);
  EXPECT_EQ(s.p99Ns, 99000);
  EXPECT_EQ(s.maxNs, 100000);
  EXPECT_DOUBLE_EQ(s.meanNs, 50500);

  const LatencySummary one = Summarize({-7});
  EXPECT_EQ(one.minNs, -7);
  EXPECT_EQ(one.p50Ns, -7);
  EXPECT_EQ(one.p99Ns, -7);
  EXPECT_EQ(Summarize({}).count, 0u);
}

TEST(LatencyHistogram, BinsCoverEverySampleOnce) {
  std::vector<LatencySeries> series{{"a", {}}, {"b", {}}};
  for (int i = 0; i < 1000; ++i) series[0].errorsNs.push_back(-3000 + i * 40);
  series[1].errorsNs.assign(200, 5000);
  series[1].errorsNs.push_back(2000000000);  // beyond the 99th percentile: the last bin takes it
  const BinLayout layout = ChooseBins(series, 20);
  EXPECT_LE(layout.bins, 21u);
  EXPECT_LE(layout.firstNs, -3000);
  EXPECT_EQ(layout.widthNs % 1000, 0);
  for (const LatencySeries& s : series) {
    uint64_t total = 0;
    for (uint64_t c : CountBins(layout, s.errorsNs)) total += c;
    EXPECT_EQ(total, s.errorsNs.size());
  }
  EXPECT_EQ(CountBins(layout, {2000000000}).back(), 1u);
  EXPECT_EQ(layout.BinOf(-3000), 0u);
}

TEST(LatencySvg, WellFormedWhateverTheNames) {
  const std::vector<LatencySeries> cases[] = {
      {{"Wait<1> & \"friends\" 'x'", {1000, 2000, 2000, 900000}}, {"clock_nanosleep", {50, 60}}},
      {{"empty", {}}},
      {},
  };
  for (const auto& series : cases) {
    const std::string svg = RenderLatencySvg(series, ChooseBins(series, 20), "title <&> \x01 end");
    XmlSummary summary;
    std::string error;
    EXPECT_TRUE(CheckXml(svg, summary, error)) << error;
    EXPECT_EQ(summary.root, "svg");
  }
}

TEST(ChromeTrace, StringsRoundTripThroughAStrictParser) {
  struct Case {
    std::string in;
    std::string decoded;
  };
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
    const std::optional<JsonValue> v = ParseJson(JsonString(c.in), error);
    ASSERT_TRUE(v) << error << " for " << JsonString(c.in);
    EXPECT_EQ(v->text, c.decoded);
  }
}

TEST(ChromeTrace, EventsKeepTheirOrderAndExactTimes) {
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
  ASSERT_EQ(list->items.size(), 3u + events.size());
  EXPECT_EQ(list->items[0].Find("args")->Find("name")->text, "probe \\ test");
  const JsonValue& step = list->items[3];
  EXPECT_EQ(step.Find("ph")->text, "i");
  EXPECT_EQ(step.Find("ts")->text, "1234.567");
  EXPECT_EQ(Thousandths(*step.Find("ts")), 1234567);
  const JsonValue& wait = list->items[4];
  EXPECT_EQ(wait.Find("name")->text, "wait \"long\"");
  EXPECT_EQ(wait.Find("ph")->text, "X");
  EXPECT_EQ(wait.Find("ts")->text, "1000.000");
  EXPECT_EQ(wait.Find("dur")->text, "234.567");
  EXPECT_EQ(wait.Find("args")->Find("data")->text, "234567");
  EXPECT_EQ(list->items[5].Find("ts")->text, "18446744073709551.615");
  EXPECT_EQ(list->items[5].Find("args")->Find("data")->text, "4294967295");
}

TEST(OutputCheckers, RejectMalformedDocuments) {
  const char* badJson[] = {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"\x01\"", "\"\\x\"", "01", "1.", "[1] 2",
                           "\"\\ud800\"", "\"\xff\"", "tru"};
  for (const char* text : badJson) {
    std::string error;
    EXPECT_FALSE(ParseJson(text, error)) << text;
  }
  const char* badXml[] = {"", "<a>", "<a></b>", "<a><b></a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>",
                          "<a>&nope;</a>", "<a>&amp</a>", "<a/><b/>", "<a x=\"<\"/>", "text<a/>", "<a>\x01</a>"};
  for (const char* text : badXml) {
    XmlSummary summary;
    std::string error;
    EXPECT_FALSE(CheckXml(text, summary, error)) << text;
  }
  XmlSummary summary;
  std::string error;
  EXPECT_TRUE(CheckXml("<?xml version=\"1.0\"?>\n<!-- c --><a x='1'><b/>t &amp; &#60; &#x3e;<![CDATA[<]]></a>\n",
                       summary, error))
      << error;
  EXPECT_EQ(summary.elements, 2u);
}

}  // namespace
