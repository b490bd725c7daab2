/*
 * Checks how the POSIX build finds its configuration file and what a read through that path
 * returns. The path follows the ZX_RT_INI variable, which tests set for the whole process and the
 * fixture clears after each one. The last test runs a log engine through three states of the file,
 * where creation and each Resize to the configured size must see the contents of that moment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "log/per_cpu_log_engine.h"
#include "platform/platform.h"
#include "profile_test_files.h"

namespace quvane::testing {
namespace {

class ConfigurationFileTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ZX_RT_INI"); }
};

TEST_F(ConfigurationFileTest, PathComesFromTheEnvironment) {
  unsetenv("ZX_RT_INI");
  EXPECT_STREQ(platform::ConfigurationFilePath(), "/etc/zx-rt.ini");
  // A variable set to an empty string counts as unset.
  setenv("ZX_RT_INI", "", 1);
  EXPECT_STREQ(platform::ConfigurationFilePath(), "/etc/zx-rt.ini");
  setenv("ZX_RT_INI", "/tmp/somewhere.ini", 1);
  EXPECT_STREQ(platform::ConfigurationFilePath(), "/tmp/somewhere.ini");
}

// A device, or a FIFO that no one writes, names no file to read: the default, no hang.
TEST_F(ConfigurationFileTest, DevicesAndFifosGiveTheDefault) {
  EXPECT_EQ(platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", 5000, "/dev/zero"), 5000u);
  const std::string fifo = (std::filesystem::temp_directory_path() / "quvane-profile-fifo.ini").string();
  // mkfifo fails on a name that exists, so a FIFO left by an aborted run has to go first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", 5000, fifo.c_str()), 5000u);
  unlink(fifo.c_str());
}

// Every Resize asking for the configured size reads the file again.
TEST_F(ConfigurationFileTest, ResizeReadsTheConfiguredSize) {
  ProfileFile file("quvane-zx-rt.ini", "[SystemSettings]\nTimingEngineLogSize=123\n");
  setenv("ZX_RT_INI", file.Path().c_str(), 1);
  PerCpuLogEngine* e = PerCpuLogEngine::Create(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->LogSize(), 123u);
  EXPECT_EQ(e->Ring(3).capacity.load(), 123u);
  {
    // Rewrites the same path; leaving the block deletes the file, which the final Resize depends
    // on.
    ProfileFile changed("quvane-zx-rt.ini", "[SystemSettings]\nTimingEngineLogSize=77\n");
    EXPECT_EQ(e->Resize(kConfiguredLogSize), 77u);
  }
  EXPECT_EQ(e->Resize(kConfiguredLogSize), kDefaultLogSize);  // the file is gone
  e->Destroy(1);
}

}  // namespace
}  // namespace quvane::testing
