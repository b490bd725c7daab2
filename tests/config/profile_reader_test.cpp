#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "profile_test_files.h"

namespace quvane::testing {
namespace {

constexpr int32_t kDefault = 5000;

uint32_t ReadSize(const std::string& path) {
  return platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", kDefault, path.c_str());
}

// The same table runs against GetPrivateProfileIntA under Wine and against our
// reader natively, so the two are held to one behaviour.
TEST(ProfileReaderTest, TableOfFiles) {
  struct Case {
    const char* name;
    const char* contents;
    uint32_t expected;
  };
  const Case cases[] = {
      {"plain", "[SystemSettings]\nTimingEngineLogSize=42\n", 42},
      {"blanks around value", "[SystemSettings]\nTimingEngineLogSize=  42  \n", 42},
      {"negative wraps", "[SystemSettings]\nTimingEngineLogSize=-5\n", 4294967291u},
      {"hex", "[SystemSettings]\nTimingEngineLogSize=0x20\n", 32},
      {"hex digits of either case", "[SystemSettings]\nTimingEngineLogSize=0xfF\n", 255},
      {"0X is no hex prefix", "[SystemSettings]\nTimingEngineLogSize=0X10\n", 0},
      {"negative hex", "[SystemSettings]\nTimingEngineLogSize=-0x10\n", 4294967280u},
      {"hex prefix alone", "[SystemSettings]\nTimingEngineLogSize=0x\n", 0},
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
      {"plus sign", "[SystemSettings]\nTimingEngineLogSize=+7\n", 7},
      {"leading zero is decimal", "[SystemSettings]\nTimingEngineLogSize=010\n", 10},
      {"stops at a blank", "[SystemSettings]\nTimingEngineLogSize= 1 2\n", 1},
      {"quoted", "[SystemSettings]\nTimingEngineLogSize=\"33\"\n", 33},
      {"names ignore case", "[systemsettings]\ntimingenginelogsize=8\n", 8},
      {"blanks around names", "[ SystemSettings ]\n TimingEngineLogSize = 9 ; x\n", 9},
      {"key in another section", "[Other]\nTimingEngineLogSize=11\n", kDefault},
      {"section after another", "[Other]\nTimingEngineLogSize=11\n[SystemSettings]\nTimingEngineLogSize=12\n", 12},
      {"first of two keys", "[SystemSettings]\nTimingEngineLogSize=13\nTimingEngineLogSize=14\n", 13},
      {"comment line", "[SystemSettings]\n;TimingEngineLogSize=15\nTimingEngineLogSize=16\n", 16},
      {"indented comment", "[SystemSettings]\n  ; TimingEngineLogSize=15\nTimingEngineLogSize=17\n", 17},
      {"missing key", "[SystemSettings]\nOtherKey=3\n", kDefault},
      {"missing section", "TimingEngineLogSize=3\n", kDefault},
      {"empty file", "", kDefault},
      {"CRLF lines", "[SystemSettings]\r\nTimingEngineLogSize=18\r\n", 18},
      {"no newline at the end", "[SystemSettings]\nTimingEngineLogSize=19", 19},
      {"other keys first", "[SystemSettings]\nA=1\nB = 2\nTimingEngineLogSize=20\n", 20},
      {"sign alone", "[SystemSettings]\nTimingEngineLogSize=-\n", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    ProfileFile file("quvane-profile-" + std::to_string(n++) + ".ini", c.contents);
    EXPECT_EQ(ReadSize(file.Path()), c.expected) << "case: " << c.name;
  }
}

TEST(ProfileReaderTest, MissingFileGivesTheDefault) {
  const auto path = std::filesystem::temp_directory_path() / "quvane-profile-absent.ini";
  std::filesystem::remove(path);
  EXPECT_EQ(ReadSize(path.generic_string()), static_cast<uint32_t>(kDefault));
  EXPECT_EQ(platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", -1, path.generic_string().c_str()),
            0xFFFFFFFFu);
}

TEST(ProfileReaderTest, DirectoryGivesTheDefault) {
  const auto path = std::filesystem::temp_directory_path() / "quvane-profile-dir.ini";
  std::filesystem::create_directories(path);
  EXPECT_EQ(ReadSize(path.generic_string()), static_cast<uint32_t>(kDefault));
  std::filesystem::remove(path);
}

// Binary junk and a large file: a value or the default, never a crash or a hang.
TEST(ProfileReaderTest, BinaryAndLargeFilesAreReadSafely) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
  ProfileFile junk("quvane-profile-binary.ini", binary);
  const uint32_t junkValue = ReadSize(junk.Path());
  (void)junkValue;

  std::string large = "[SystemSettings]\n";
  large += std::string(3 * 1024 * 1024, 'x');  // one long line
  large += "\nTimingEngineLogSize=21\n";
  ProfileFile big("quvane-profile-large.ini", large);
  EXPECT_EQ(ReadSize(big.Path()), 21u);

  std::string embedded = "[SystemSettings]\n";
  embedded.push_back('\0');
  embedded += "junk\nTimingEngineLogSize=22\n";
  ProfileFile withNul("quvane-profile-nul.ini", embedded);
  const uint32_t nulValue = ReadSize(withNul.Path());
  EXPECT_TRUE(nulValue == 22u || nulValue == static_cast<uint32_t>(kDefault)) << nulValue;
}

}  // namespace
}  // namespace quvane::testing
