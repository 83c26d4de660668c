// SPDX-License-Identifier: MIT
// chipwright-cli killed with SIGKILL in mid-job on a simulated chip kept in an image file:
// nothing it could not clean up itself is left broken. The simulator keeps the chip's
// contents in memory and replaces the image file whole, between programs only, so a killed
// job leaves the file as it was before the job (or as a save between two of its programs
// left it): every byte either the old one or the one the job gives it, the file's size the
// chip's. No temporary file stays beside the image or the output, and the next run on the
// same image starts at once: the image lock and the unit lock are flock locks, which the
// kernel drops with the killed process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/support/TempFolder.h"

namespace cli::testing {
namespace {

using chipwright::test_support::FileExists;
using chipwright::test_support::FolderNames;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::TempFolder;

constexpr const char* kFlash = "W25X40";  // 512 KiB SPI Flash
constexpr std::size_t kFlashSize = 0x80000;

class KilledJob : public ::testing::Test {
 protected:
  KilledJob() {
    mkdir(m_runtime.c_str(), 0700);
    mkdir(m_work.c_str(), 0700);
    m_settings = m_folder.Write("Chipwright.ini", "");
  }

  // A job on the simulated chip kept in work/chip.bin, killed once its standard error shows
  // killAfter the count-th time (not killed when empty).
  CliResult Job(std::vector<std::string> args, const std::string& timing,
                const std::string& killAfter, int count = 1) const {
    CliCall call;
    call.args = std::move(args);
    for (const std::string& a : {std::string("--part"), std::string(kFlash), std::string("--simulate"),
                                 std::string("--image"), m_work + "/chip.bin", std::string("--settings"),
                                 m_settings, std::string("--sim-timing"), timing}) {
      call.args.push_back(a);
    }
    call.env = {{"XDG_RUNTIME_DIR", m_runtime}};
    call.unset = {"KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE"};
    call.workFolder = m_work;
    call.signalAfterError = killAfter;
    call.signalAfterCount = count;
    call.signalNumber = SIGKILL;
    return RunCli(call);
  }

  TempFolder m_folder;
  std::string m_runtime = m_folder.File("run");
  std::string m_work = m_folder.File("work");
  std::string m_settings;
};

// Kill points of a write --auto-erase of the whole chip: while it erases, after the first,
// second and third progress line of the programming, and once the last page is written
// (the job then saves the image).
TEST_F(KilledJob, KilledWriteLeavesAWholeImageAndTheNextRunWorks) {
  const std::string image = RandomBytes(kFlashSize, 41);
  const std::string old = RandomBytes(kFlashSize, 42);
  m_folder.Write("work/image.bin", image);
  struct KillPoint {
    const char* text;
    int count;
  };
  const KillPoint killPoints[] = {
      {"消去中", 1}, {"KiB of", 1}, {"KiB of", 2}, {"KiB of", 3}, {"512.0 KiB of 512.0 KiB", 1}};
  for (const KillPoint& point : killPoints) {
    const bool atTheEnd = &point == &killPoints[4];
    SCOPED_TRACE(std::string(point.text) + " " + std::to_string(point.count));
    m_folder.Write("work/chip.bin", old);
    const CliResult killed =
        Job({"write", "image.bin", "--auto-erase"}, "realistic:0.1", point.text, point.count);
    ASSERT_FALSE(killed.timedOut);
    // After its last page the job has only the save left, which the kill may come too late
    // for; the file must be whole either way.
    if (!atTheEnd || killed.signal != 0) {
      ASSERT_EQ(killed.signal, SIGKILL) << "the job ended before it was killed: " << killed.err;
    } else {
      ASSERT_EQ(killed.status, 0) << killed.err;
    }
    const std::string chip = ReadFileText(m_work + "/chip.bin");
    ASSERT_EQ(chip.size(), kFlashSize);
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < kFlashSize; ++i) {
      ASSERT_TRUE(chip[i] == old[i] || chip[i] == '\xFF' || chip[i] == image[i])
          << "byte " << i << " is neither the old one, erased nor the image's";
      unchanged += chip[i] == old[i];
    }
    // Before the job's end the unsaved changes die with the process.
    if (!atTheEnd) {
      EXPECT_EQ(unchanged, kFlashSize);
    }
    // A kill in the middle of the save can leave its temporary file (nothing survives SIGKILL
    // to remove it), never anything else; the image beside it is whole either way.
    std::vector<std::string> names = FolderNames(m_work);
    if (atTheEnd) {
      std::erase_if(names, [](const std::string& name) { return name.rfind(".chip.bin.tmp-", 0) == 0; });
    }
    EXPECT_EQ(names, (std::vector<std::string>{"chip.bin", "image.bin"}));

    const CliResult next = Job({"write", "image.bin", "--auto-erase", "-q"}, "instant", "");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(ReadFileText(m_work + "/chip.bin") == image);
  }
}

// A read killed half-way leaves neither its output file nor a temporary one.
TEST_F(KilledJob, KilledReadLeavesNoFileAndTheNextReadWorks) {
  const std::string old = RandomBytes(kFlashSize, 43);
  m_folder.Write("work/chip.bin", old);
  const CliResult killed = Job({"read", "dump.bin"}, "realistic:0.1", "KiB of", 2);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  EXPECT_EQ(FolderNames(m_work), std::vector<std::string>{"chip.bin"});
  EXPECT_TRUE(ReadFileText(m_work + "/chip.bin") == old);

  const CliResult next = Job({"read", "dump.bin", "-q"}, "instant", "");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(FileExists(m_work + "/dump.bin"));
  EXPECT_TRUE(ReadFileText(m_work + "/dump.bin") == old);
}

}  // namespace
}  // namespace cli::testing
