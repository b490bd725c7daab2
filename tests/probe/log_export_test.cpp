// The log exports' text and Chrome forms and the code-name table; the
// Perfetto form is decoded by an outside decoder (log_export_decode_test.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chrome_trace.h"
#include "log_export.h"

namespace {

// What WriteExport writes, read back from a temporary file.
std::string Exported(ExportFormat format, const std::vector<ExportEntry>& entries,
                     const std::vector<ExportTrack>& tracks, const std::vector<std::string>& comments = {},
                     const CodeNames& names = {}) {
  // The temporary file is open for both writing and reading and vanishes when closed, so nothing
  // is left behind.
  std::FILE* file = std::tmpfile();
  EXPECT_TRUE(file);
  EXPECT_TRUE(WriteExport(format, entries, tracks, comments, 77, names, file));
  // The position after writing is the length of the export, so it has to be taken before the
  // rewind.
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  // Besides going back to the start, this is the repositioning a C stream needs between writing
  // and reading.
  std::rewind(file);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  return text;
}

// Names match exactly, case included: "Text" and the empty string are refused. For refused names
// the format is not compared.
TEST(LogExport, FormatsAreNamedAsTheCommandLineNamesThem) {
  struct Case {
    const char* name;
    bool known;
    ExportFormat format;
  };
  const Case cases[] = {{"text", true, ExportFormat::kText},     {"chrome", true, ExportFormat::kChrome},
                        {"perfetto", true, ExportFormat::kPerfetto}, {"Text", false, {}},
                        {"", false, {}},                           {"json", false, {}}};
  for (const Case& c : cases) {
    ExportFormat format = ExportFormat::kText;
    EXPECT_EQ(ParseExportFormat(c.name, &format), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.name;
    }
  }
}

TEST(LogExport, TextIsCommentLinesThenOneLinePerEntry) {
  // The entries cover zero, padding to eight hex digits, and the largest time, code and data their
  // fields can hold.
  const std::vector<ExportEntry> entries{
      {0, 0, 0, 0}, {1234567890123, 0x00010203, 0xabcdef, 1}, {18446744073709551615ull, 0xFFFFFFFF, 0xFFFFFFFF, 0}};
  // A comment with a line break becomes two comment lines, and an empty one a bare "#" without a
  // trailing blank. The tracks leave no mark in the text form.
  EXPECT_EQ(Exported(ExportFormat::kText, entries, {{1, "a"}, {2, "b"}}, {"first", "two\nlines", ""}),
            "# first\n# two\n# lines\n#\n"
            "0 0x00000000 0x00000000\n"
            "1234567890123 0x00010203 0x00abcdef\n"
            "18446744073709551615 0xffffffff 0xffffffff\n");
  EXPECT_EQ(Exported(ExportFormat::kText, {}, {}), "");
}

// Many entries pass through the writer's buffer in several writes; each
// line must come out whole and in order.
TEST(LogExport, LongTextComesOutWhole) {
  std::vector<ExportEntry> entries;
  std::string expected;
  for (uint32_t i = 0; i < 100000; ++i) {
    // Widening i first keeps the times exact, since they pass 32 bits (99999 * 1000003 is
    // 99999299997). The code's product is meant to wrap, which is well defined for unsigned
    // values, and ~i counts down from 0xffffffff.
    entries.push_back({uint64_t{i} * 1000003, i * 2654435761u, ~i, 0});
    char line[64];
    std::snprintf(line, sizeof line, "%llu 0x%08x 0x%08x\n", static_cast<unsigned long long>(entries.back().timeNs),
                  entries.back().code, entries.back().data);
    expected += line;
  }
  EXPECT_EQ(Exported(ExportFormat::kText, entries, {{1, "t"}}), expected);
}

// The streamed export is the trace command's document for the same events.
TEST(LogExport, ChromeIsTheTraceCommandsDocument) {
  CodeNames names;
  std::string error;
  ASSERT_TRUE(names.Parse("0x1 step\n", "names", &error)) << error;
  std::vector<ExportEntry> entries;
  std::vector<TraceEvent> events;
  const std::vector<ExportTrack> tracks{{501, "worker \"1\""}, {0, "ring 1"}};
  // The track with thread id 0 is expected under 0x40000001 in the document, while the other keeps
  // its own id 501.
  const uint32_t tids[] = {501, 0x40000001};
  for (uint32_t i = 0; i < 5000; ++i) {
    // Code 0x0101 must come out as "step" although the table names 0x1, because bits 8-15 do not
    // count in a lookup. The remaining codes take whatever names.Name gives, mostly their hex
    // form.
    const uint32_t code = i % 3 == 0 ? 0x0101 : i;
    entries.push_back({uint64_t{i} * 777, code, i * 7, i % 2});
    events.push_back({i % 3 == 0 ? "step" : names.Name(code), uint64_t{i} * 777, 0, tids[i % 2], code, i * 7});
  }
  // The separate comments are expected as one string joined by a line break.
  const std::string otherData = "\"comments\":" + JsonString("made here\nby a test");
  EXPECT_EQ(Exported(ExportFormat::kChrome, entries, tracks, {"made here", "by a test"}, names),
            RenderChromeTrace("process 77", 77, {{501, "worker \"1\""}, {0x40000001, "ring 1"}}, events, otherData));
}

TEST(LogExport, FailsOnAWriteErrorOrATrackThatIsNotThere) {
  const std::vector<ExportEntry> entries{{1, 2, 3, 0}};
  // The file has to exist beforehand, since opening with "rb" does not create one.
  const std::string path = ::testing::TempDir() + "log_export_read_only";
  std::FILE* created = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(created);
  std::fclose(created);
  for (const ExportFormat format : {ExportFormat::kText, ExportFormat::kChrome, ExportFormat::kPerfetto}) {
    std::FILE* readOnly = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(readOnly);
    // A stream opened for reading refuses writes, so each format has to notice the failure and
    // return false.
    EXPECT_FALSE(WriteExport(format, entries, {{1, "t"}}, {}, 77, {}, readOnly));
    std::fclose(readOnly);
    std::FILE* file = std::tmpfile();
    // This file is writable; what must fail here is the entry's track 0 against an empty track
    // list.
    EXPECT_FALSE(WriteExport(format, entries, {}, {}, 77, {}, file));
    std::fclose(file);
  }
  std::remove(path.c_str());
}

TEST(CodeNames, TableLinesNameCodesOrSayWhatIsWrong) {
  struct Case {
    const char* table;
    const char* error;  // empty: the table loads
  };
  // Rows mix tabs, carriage returns, blank lines and comments with faulty codes. 0x100000000 is
  // one past the largest 32-bit value, and 0x101 and 0x201 clash because both reduce to 0x1.
  const Case cases[] = {
      {"0x1 one\n2\ttwo words \r\n# 3 three\n\n  0x0000ff04 four\n", ""},
      {"0X1 one\n", ""},
      {"x1 one\n", "names:1: a line starts with a code (decimal or 0x-hex, at most 32 bits) then a blank"},
      {"0x1 one\n1x two\n", "names:2: a line starts with a code"},
      {"0x100000000 big\n", "names:1: a line starts with a code"},
      {"-1 minus\n", "names:1: a line starts with a code"},
      {"0x one\n", "names:1: a line starts with a code"},
      {"\n7\n", "names:2: the code has no name"},
      {"0x101 a\n0x201 b\n", "names:2: the code is named twice (bits 8-15 are ignored)"},
  };
  for (const Case& c : cases) {
    CodeNames names;
    std::string error;
    EXPECT_EQ(names.Parse(c.table, "names", &error), *c.error == '\0') << c.table;
    // Just the start of the message is compared, as long as the row's text. For a row that loads,
    // both sides are empty.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.table;
  }
  CodeNames names;
  std::string error;
  ASSERT_TRUE(names.Parse(cases[0].table, "names", &error)) << error;
  EXPECT_EQ(names.Name(1), "one");
  // 0x0501 with bits 8-15 cleared is 0x1.
  EXPECT_EQ(names.Name(0x0501), "one");  // from ring 5
  EXPECT_EQ(names.Name(2), "two words");
  EXPECT_EQ(names.Name(3), "0x00000003");
  // Bit 16 lies above the ignored range, so 0x10001 is a different code from 0x1 and has no name.
  EXPECT_EQ(names.Name(0x10001), "0x00010001");
  // The table wrote this code as 0x0000ff04, so the ignored bits are dropped on loading as well as
  // on lookup.
  EXPECT_EQ(names.Name(4), "four");
  EXPECT_EQ(CodeNames().Name(0xDEADBEEF), "0xdeadbeef");
  EXPECT_FALSE(names.Load(::testing::TempDir() + "no-such-names-file", &error));
  EXPECT_NE(error.find("no-such-names-file: "), std::string::npos) << error;
}

}  // namespace
