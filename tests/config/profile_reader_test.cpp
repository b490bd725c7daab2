/*
 * Drives the platform's profile reads over files written for each case and compares the integer or
 * text that comes back. Two tables cover the syntax: a case writes its contents to a temporary
 * ProfileFile, reads one key by path and checks the result under the case's name. The remaining
 * tests cover what a table of small files cannot: sizes around the limit, a path with no file, a
 * directory, binary bytes and a very long line. The size-limit test reads on a second thread, so a
 * stalled read ends the process with a message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "profile_test_files.h"

namespace quvane::testing {
namespace {

// No file in these tests holds 5000, so this result can only mean that the reader fell back to the
// default.
constexpr int32_t kDefault = 5000;

// The result is unsigned: a negative number in the file, or a negative default, comes back modulo
// 2^32.
uint32_t ReadSize(const std::string& path) {
  return platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", kDefault, path.c_str());
}

// A file in UTF-16 with its byte-order mark, in little-endian order.
std::string Utf16Le(std::string_view ascii) {
  std::string bytes = "\xFF\xFE";
  // Right for ASCII only, where the high byte of each UTF-16 unit is zero: 'A' becomes 41 00. The
  // braces append the zero as a character; a string literal would end at it.
  for (char c : ascii) bytes += {c, '\0'};
  return bytes;
}

// The same table runs against GetPrivateProfileIntA under Wine and against our
// reader natively, so the two are held to one behaviour.
TEST(ProfileReaderTest, TableOfFiles) {
  struct Case {
    const char* name;
    std::string contents;
    uint32_t expected;
  };
  // A std::string rather than a literal, so that the NUL cases can append '\0' as a character. A
  // literal converted to a string would stop at its first NUL and the case would lose its tail.
  const std::string section = "[SystemSettings]\n";
  const std::string blanks(100000, ' ');
  std::string comments;
  while (comments.size() < 20u * 1000 * 1000) comments += "; a comment line of the kind a generated file may carry\n";
  // An absent or empty value gives the default, but a value with no leading number gives 0.
  // Numbers wrap: 99999999999 is 23 * 2^32 + 1215752191. Blanks outside quotes are dropped before
  // the value is cut to 29 characters, so 24 is still found after 100,000 of them; blanks inside
  // quotes count towards the 29, so 26 is cut off and the result is 0. The long run of zeros loses
  // its 42 the same way.
  const Case cases[] = {
      {"plain", "[SystemSettings]\nTimingEngineLogSize=42\n", 42},
      {"blanks around value", "[SystemSettings]\nTimingEngineLogSize=  42  \n", 42},
      {"negative wraps", "[SystemSettings]\nTimingEngineLogSize=-5\n", 4294967291u},
      {"hex", "[SystemSettings]\nTimingEngineLogSize=0x20\n", 32},
      {"hex digits of either case", "[SystemSettings]\nTimingEngineLogSize=0xfF\n", 255},
      {"0X is no hex prefix", "[SystemSettings]\nTimingEngineLogSize=0X10\n", 0},
      {"negative hex", "[SystemSettings]\nTimingEngineLogSize=-0x10\n", 4294967280u},
      {"hex prefix alone", "[SystemSettings]\nTimingEngineLogSize=0x\n", 0},
      {"octal prefix", "[SystemSettings]\nTimingEngineLogSize=0o17\n", 15},
      {"binary prefix", "[SystemSettings]\nTimingEngineLogSize=0b101\n", 5},
      {"quoted with blanks inside", "[SystemSettings]\nTimingEngineLogSize=\" 34 \"\n", 34},
      {"single quotes", "[SystemSettings]\nTimingEngineLogSize='35'\n", 35},
      {"blank line and tab", "\n[SystemSettings]\n\n\tTimingEngineLogSize\t=\t36\n", 36},
      {"key without = is the first key, empty", "[SystemSettings]\nTimingEngineLogSize\nTimingEngineLogSize=37\n", kDefault},
      {"digits then letters", "[SystemSettings]\nTimingEngineLogSize=12abc\n", 12},
      {"no digit", "[SystemSettings]\nTimingEngineLogSize=abc\n", 0},
      {"empty value", "[SystemSettings]\nTimingEngineLogSize=\n", kDefault},
      {"largest", "[SystemSettings]\nTimingEngineLogSize=4294967295\n", 4294967295u},
      {"2^32 wraps to 0", "[SystemSettings]\nTimingEngineLogSize=4294967296\n", 0},
      {"modulo 2^32", "[SystemSettings]\nTimingEngineLogSize=99999999999\n", 1215752191u},
      {"29 characters of the value count", "[SystemSettings]\nTimingEngineLogSize=00000000000000000000000000000042\n", 0},
      {"plus sign", "[SystemSettings]\nTimingEngineLogSize=+7\n", 7},
      {"leading zero is decimal", "[SystemSettings]\nTimingEngineLogSize=010\n", 10},
      {"stops at a blank", "[SystemSettings]\nTimingEngineLogSize= 1 2\n", 1},
      {"quoted", "[SystemSettings]\nTimingEngineLogSize=\"33\"\n", 33},
      {"names ignore case", "[systemsettings]\ntimingenginelogsize=8\n", 8},
      {"blanks around names", "[ SystemSettings ]\n TimingEngineLogSize = 9 ; x\n", 9},
      {"key in another section", "[Other]\nTimingEngineLogSize=11\n", kDefault},
      {"section after another", "[Other]\nTimingEngineLogSize=11\n[SystemSettings]\nTimingEngineLogSize=12\n", 12},
      {"first of two keys", "[SystemSettings]\nTimingEngineLogSize=13\nTimingEngineLogSize=14\n", 13},
      {"only the first of two equal sections",
       "[SystemSettings]\nOther=1\n[Else]\nx=2\n[SystemSettings]\nTimingEngineLogSize=55\n", kDefault},
      {"a '[' line without ']' is a key", "[SystemSettings]\n[Other\nTimingEngineLogSize=38\n", 38},
      {"comment line", "[SystemSettings]\n;TimingEngineLogSize=15\nTimingEngineLogSize=16\n", 16},
      {"indented comment", "[SystemSettings]\n  ; TimingEngineLogSize=15\nTimingEngineLogSize=17\n", 17},
      {"missing key", "[SystemSettings]\nOtherKey=3\n", kDefault},
      {"missing section", "TimingEngineLogSize=3\n", kDefault},
      {"empty file", "", kDefault},
      {"CRLF lines", "[SystemSettings]\r\nTimingEngineLogSize=18\r\n", 18},
      {"CR lines", "[SystemSettings]\rTimingEngineLogSize=27\r", 27},
      {"no newline at the end", "[SystemSettings]\nTimingEngineLogSize=19", 19},
      {"other keys first", "[SystemSettings]\nA=1\nB = 2\nTimingEngineLogSize=20\n", 20},
      {"sign alone", "[SystemSettings]\nTimingEngineLogSize=-\n", 0},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[SystemSettings]\nTimingEngineLogSize=29\n", 29},
      {"UTF-16 with its byte-order mark", Utf16Le("[SystemSettings]\r\nTimingEngineLogSize=31\r\n"), 31},
      {"^Z is a blank", "[SystemSettings]\nTimingEngineLogSize=\x1a" "39\n", 39},
      {"NUL right after =", section + "TimingEngineLogSize=" + '\0' + "55\n", kDefault},
      {"NUL ends the value", section + "TimingEngineLogSize=4" + '\0' + "5\n", 4},
      {"NUL ends the key", section + "TimingEngineLogSize" + '\0' + "x=40\n", 40},
      {"NUL line", section + '\0' + "junk\nTimingEngineLogSize=22\n", 22},
      {"100,000 blanks before the value", section + "TimingEngineLogSize=" + blanks + "24\n", 24},
      {"100,000 blanks before the key", section + blanks + "TimingEngineLogSize=25\n", 25},
      {"100,000 blanks inside quotes", section + "TimingEngineLogSize=\"" + blanks + "26\"\n", 0},
      {"the key after 20 MB of comments", section + comments + "TimingEngineLogSize=23\n", 23},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has a file name of its own, so none can be answered from the contents of an
    // earlier one.
    ProfileFile file("quvane-profile-" + std::to_string(n++) + ".ini", c.contents);
    EXPECT_EQ(ReadSize(file.Path()), c.expected) << "case: " << c.name;
  }
}

// Text values, against GetPrivateProfileStringA under Wine and our reader natively.
TEST(ProfileReaderTest, TableOfTextValues) {
  struct Case {
    const char* name;
    std::string contents;
    const char* expected;
  };
  // Outer blanks and the enclosing quotes are removed, inner blanks stay. An empty value, a
  // missing key and a missing section all read as "", so a caller cannot tell them apart by the
  // result.
  const Case cases[] = {
      {"word", "[SystemSettings]\nTimingEngineGlobalTimeSource=realtime\n", "realtime"},
      {"path with blanks around", "[SystemSettings]\nTimingEngineGlobalTimeSource =  /dev/ptp0  \n", "/dev/ptp0"},
      {"quoted", "[SystemSettings]\nTimingEngineGlobalTimeSource=\"tai\"\n", "tai"},
      {"blanks inside kept", "[SystemSettings]\nTimingEngineGlobalTimeSource=a b\n", "a b"},
      {"empty", "[SystemSettings]\nTimingEngineGlobalTimeSource=\n", ""},
      {"missing key", "[SystemSettings]\nTimingEngineLogSize=5\n", ""},
      {"other section", "[Other]\nTimingEngineGlobalTimeSource=realtime\n", ""},
      {"case of the key", "[systemsettings]\ntimingengineglobaltimesource=realtime\n", "realtime"},
      {"UTF-16", Utf16Le("[SystemSettings]\r\nTimingEngineGlobalTimeSource=/dev/ptp1\r\n"), "/dev/ptp1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ProfileFile file("quvane-profile-text-" + std::to_string(n++) + ".ini", c.contents);
    char value[64];
    const std::size_t length = platform::GetPrivateProfileString("SystemSettings", "TimingEngineGlobalTimeSource", value,
                                                                 sizeof value, file.Path().c_str());
    EXPECT_EQ(std::string(value), c.expected) << "case: " << c.name;
    // The length returned leaves out the terminating NUL.
    EXPECT_EQ(length, std::string(c.expected).size()) << "case: " << c.name;
  }
  // A value longer than the room is cut, NUL-ended.
  ProfileFile file("quvane-profile-text-long.ini", "[SystemSettings]\nTimingEngineGlobalTimeSource=/dev/ptp12345\n");
  // Six bytes hold five characters and the NUL, so "/dev/ptp12345" becomes "/dev/". The result is
  // the 5 characters stored, not the 13 of the full value.
  char small[6];
  EXPECT_EQ(platform::GetPrivateProfileString("SystemSettings", "TimingEngineGlobalTimeSource", small, sizeof small,
                                              file.Path().c_str()),
            5u);
  EXPECT_STREQ(small, "/dev/");
}

// ReadSize(path) on a thread of its own, which must end within a generous
// time-out: a read that does not has held up its load, and the test ends
// there with that finding (the read cannot be called off).
uint32_t ReadSizeWithinAMinute(const std::string& path) {
  std::atomic<bool> done{false};
  uint32_t size = 0;
  std::thread reader([&] {
    size = ReadSize(path);
    // Pairs with the acquire load in the loop below: once that load sees true, the plain write to
    // size is visible to the waiting thread too.
    done.store(true, std::memory_order_release);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "reading %s took more than a minute\n", path.c_str());
      std::fflush(stderr);
      // An ordinary return would destroy a joinable std::thread, which calls std::terminate, and
      // its references to done and size would dangle. _Exit ends the process with the reader still
      // running, without destructors, so the temporary file stays behind.
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  return size;
}

// A file past the size limit is not read at all, whatever it holds: the
// default, at once. Up to the limit the whole file is read. Each file is
// sparse: zero bytes the file system does not store, then the key at its end.
TEST(ProfileReaderTest, FilesPastTheSizeLimitAreNotRead) {
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t expected;
  };
  // The leading newline ends the line of zero bytes, so that the section header starts a line of
  // its own.
  const std::string tail = "\n[SystemSettings]\nTimingEngineLogSize=61\n";
  const uint64_t limit = platform::kProfileFileSizeLimit;
  // The first two sizes pin the limit as inclusive. The last two do not fit a signed and an
  // unsigned 32-bit integer: 5 GB + 7 cut to 32 bits would look like 1 GB + 7.
  const Case cases[] = {
      {"at the limit", limit, 61},
      {"one byte past the limit", limit + 1, kDefault},
      {"2 GB", uint64_t{2} << 30, kDefault},
      {"past 4 GB", (uint64_t{5} << 30) + 7, kDefault},
  };
  for (const Case& c : cases) {
    ProfileFile file("quvane-profile-sparse.ini", c.size, tail);
    // The size given counts the tail as well. If the file came out one byte off, the cases at the
    // limit would test the wrong side of it.
    ASSERT_EQ(std::filesystem::file_size(file.Path()), c.size) << "case: " << c.name;
    EXPECT_EQ(ReadSizeWithinAMinute(file.Path()), c.expected) << "case: " << c.name;
  }
}

TEST(ProfileReaderTest, MissingFileGivesTheDefault) {
  const auto path = std::filesystem::temp_directory_path() / "quvane-profile-absent.ini";
  // Does nothing if the file is absent, and clears one left by an earlier run.
  std::filesystem::remove(path);
  EXPECT_EQ(ReadSize(path.generic_string()), static_cast<uint32_t>(kDefault));
  // A default of -1 is passed through as its 32-bit pattern, not refused.
  EXPECT_EQ(platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", -1, path.generic_string().c_str()),
            0xFFFFFFFFu);
}

TEST(ProfileReaderTest, DirectoryGivesTheDefault) {
  const auto path = std::filesystem::temp_directory_path() / "quvane-profile-dir.ini";
  // POSIX lets a directory be opened for reading and fails only the read itself, so a successful
  // open does not prove there is a file to parse.
  std::filesystem::create_directories(path);
  EXPECT_EQ(ReadSize(path.generic_string()), static_cast<uint32_t>(kDefault));
  std::filesystem::remove(path);
}

// Binary junk and a large file: a value or the default, never a crash or a hang.
TEST(ProfileReaderTest, BinaryAndLargeFilesAreReadSafely) {
  std::string binary;
  // 7919 is odd, so any 256 consecutive steps give every byte value once, NUL, CR and LF among
  // them, and the bytes are the same on every run. The product stays below 2^31 for 70,000 steps.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
  ProfileFile junk("quvane-profile-binary.ini", binary);
  // No value is expected of the junk; the test asks only that the call returns.
  const uint32_t junkValue = ReadSize(junk.Path());
  (void)junkValue;

  std::string large = "[SystemSettings]\n";
  // With no '=' this line is a key without a value, over 3 million characters long. The reader has
  // to pass all of it and still recognise the key on the next line.
  large += std::string(3 * 1024 * 1024, 'x');  // one long line
  large += "\nTimingEngineLogSize=21\n";
  ProfileFile big("quvane-profile-large.ini", large);
  EXPECT_EQ(ReadSize(big.Path()), 21u);
}

}  // namespace
}  // namespace quvane::testing
