// SPDX-License-Identifier: MIT
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ProfileFile.h"
#include "tests/support/TempFolder.h"

using chipwright::test_support::FileExists;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::TempFolder;

namespace {

int CountEntries(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(AtomicFile, CreatesAndReplaces) {
  TempFolder folder;
  const std::string path = folder.File("image.bin");
  std::string error;
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string_view("first"), &error)) << error;
  EXPECT_EQ(ReadFileText(path), "first");
  const std::string binary("\0\xFF\x01", 3);
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, binary.data(), binary.size(), &error)) << error;
  EXPECT_EQ(ReadFileText(path), binary);
  EXPECT_EQ(CountEntries(folder.Path()), 1);  // no temporary file left behind
}

TEST(AtomicFile, KeepsPermissionsOfTheFileItReplaces) {
  TempFolder folder;
  const std::string path = folder.Write("Chipwright.ini", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string_view("new")));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(ReadFileText(path), "new");
}

TEST(AtomicFile, ReplacesTheTargetOfASymbolicLink) {
  TempFolder folder;
  const std::string target = folder.Write("real.ini", "old");
  const std::string link = folder.File("link.ini");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(platform::ReplaceFileAtomically(link, std::string_view("new")));
  struct stat info;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadFileText(target), "new");
}

TEST(AtomicFile, FolderThatIsNotWritableLeavesThePreviousFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempFolder folder;
  const std::string path = folder.Write("Chipwright.ini", "previous contents");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0500), 0);
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileAtomically(path, std::string_view("new"), &error));
  EXPECT_FALSE(error.empty());
  ::chmod(folder.Path().c_str(), 0700);
  EXPECT_EQ(ReadFileText(path), "previous contents");
  EXPECT_EQ(CountEntries(folder.Path()), 1);
}

TEST(AtomicFile, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempFolder folder;
  const std::string path = folder.Write("Chipwright.ini", "frozen");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileAtomically(path, std::string_view("new"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFileText(path), "frozen");
  EXPECT_EQ(CountEntries(folder.Path()), 1);
}

// A write that fails part-way (here: the file-size limit is hit after 4 KiB) leaves the
// previous file as it was and no temporary file behind. This works for every user.
TEST(AtomicFile, WriteFailingPartWayLeavesThePreviousFileWhole) {
  TempFolder folder;
  const std::string previous = "[Device]\nInterface=1\n";
  const std::string path = folder.Write("Chipwright.ini", previous);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool replaced = platform::ReplaceFileAtomically(path, std::string(100000, 'x'), &error);
  platform::ProfileFile profile = platform::ProfileFile::FromText(std::string(100000, 'y'));
  bool saved_ok = profile.Save(path);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(saved_ok);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(ReadFileText(path), previous);
  EXPECT_EQ(CountEntries(folder.Path()), 1);
}

TEST(AtomicFile, MissingFolderFailsWithAReason) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileAtomically(folder.File("no/such/folder/file"),
                                               std::string_view("x"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::ReplaceFileAtomically(folder.Path(), std::string_view("x"), &error));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path()));
}

TEST(AtomicFile, NamedPipeIsRefusedAndStaysAPipe) {
  TempFolder folder;
  const std::string path = folder.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileAtomically(path, std::string_view("x"), &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(CountEntries(folder.Path()), 1);
}

TEST(ReadWholeFile, ReadsBytesAndRefusesWhatIsNotAFile) {
  TempFolder folder;
  const std::string bytes("a\0b\r\n", 5);
  const std::string path = folder.Write("data.bin", bytes);
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, &contents));
  EXPECT_EQ(contents, bytes);
  std::string error;
  EXPECT_FALSE(platform::ReadWholeFile(folder.File("missing"), &contents, &error));
  EXPECT_TRUE(contents.empty());
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::ReadWholeFile(folder.Path(), &contents));
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::ReadWholeFile(fifo, &contents));  // refused, not waited on
  EXPECT_TRUE(FileExists(fifo));
}

TEST(ReadFileInto, ReadsExactlyTheSizeAskedForAndTellsAWrongSizeFromAnUnreadableFile) {
  TempFolder folder;
  const std::string path = folder.Write("image.bin", std::string("\x01\x02\x03\x04", 4));
  std::vector<uint8_t> buffer(4, 0xEE);
  std::size_t fileSize = 0;
  ASSERT_TRUE(platform::ReadFileInto(path, buffer.data(), 4, &fileSize));
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(fileSize, 4u);

  std::vector<uint8_t> larger(6, 0xEE);
  std::string error;
  EXPECT_FALSE(platform::ReadFileInto(path, larger.data(), 6, &fileSize, &error));
  EXPECT_EQ(fileSize, 4u);
  EXPECT_NE(error.find("holds 4 bytes"), std::string::npos) << error;
  EXPECT_EQ(larger, std::vector<uint8_t>(6, 0xEE));  // nothing read into a wrong-sized buffer
  EXPECT_FALSE(platform::ReadFileInto(path, buffer.data(), 3, &fileSize));
  EXPECT_EQ(fileSize, 4u);

  fileSize = 99;
  EXPECT_FALSE(platform::ReadFileInto(folder.File("missing"), buffer.data(), 4, &fileSize));
  EXPECT_EQ(fileSize, 99u);  // never measured
  EXPECT_FALSE(platform::ReadFileInto(folder.Path(), buffer.data(), 4, &fileSize));
}

}  // namespace
