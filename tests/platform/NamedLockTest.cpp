// SPDX-License-Identifier: MIT
#include "platform/NamedLock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::NamedLock;
using platform::NamedLockOutcome;

std::string UniqueName(const char* what) {
  return std::string("chipwright-test-") + what + "-" + std::to_string(getpid());
}

// Tries the lock from a child process, as another program would: 0 = taken, 1 = held.
int TryFromOtherProcess(const std::string& name) {
  pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<NamedLock> lock;
    NamedLockOutcome outcome = NamedLock::TryAcquire(name, &lock);
    _exit(outcome == NamedLockOutcome::Taken ? 0 : outcome == NamedLockOutcome::HeldElsewhere ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedLock, SecondAcquisitionInTheSameProcessIsHeldAndLeavesTheFirstAlone) {
  std::string name = UniqueName("twice");
  std::unique_ptr<NamedLock> first;
  ASSERT_EQ(NamedLock::TryAcquire(name, &first), NamedLockOutcome::Taken);

  std::unique_ptr<NamedLock> second;
  int error = 0;
  EXPECT_EQ(NamedLock::TryAcquire(name, &second, &error), NamedLockOutcome::HeldElsewhere);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, EWOULDBLOCK);

  // The failed attempt closed its own file; the first lock still keeps others out.
  EXPECT_EQ(TryFromOtherProcess(name), 1);
  ASSERT_TRUE(first->Release());
  EXPECT_FALSE(first->Held());
  EXPECT_EQ(TryFromOtherProcess(name), 0);
}

TEST(NamedLock, DestroyingTheHolderReleasesTheLock) {
  std::string name = UniqueName("scope");
  {
    std::unique_ptr<NamedLock> lock;
    ASSERT_EQ(NamedLock::TryAcquire(name, &lock), NamedLockOutcome::Taken);
    EXPECT_EQ(TryFromOtherProcess(name), 1);
  }
  EXPECT_EQ(TryFromOtherProcess(name), 0);
}

// A child forked without exec shares the holder's descriptor; neither its Release nor its
// end gives the lock up, so a third process still finds it held.
TEST(NamedLock, AForkedChildCannotReleaseItsParentsLock) {
  std::string name = UniqueName("fork");
  std::unique_ptr<NamedLock> lock;
  ASSERT_EQ(NamedLock::TryAcquire(name, &lock), NamedLockOutcome::Taken);
  pid_t child = fork();
  if (child == 0) {
    int error = 0;
    const bool released = lock->Release(&error);
    const bool held = lock->Held();
    lock.reset();
    _exit(released || held || error != EPERM ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child released the lock or thought it held it";
  EXPECT_TRUE(lock->Held());
  EXPECT_EQ(TryFromOtherProcess(name), 1);
  ASSERT_TRUE(lock->Release());
  EXPECT_EQ(TryFromOtherProcess(name), 0);
}

// The descriptor of a held lock does not pass into a program the holder runs.
TEST(NamedLock, TheLockFileIsClosedOnExec) {
  std::string name = UniqueName("exec");
  std::unique_ptr<NamedLock> lock;
  ASSERT_EQ(NamedLock::TryAcquire(name, &lock), NamedLockOutcome::Taken);
  struct stat held {};
  ASSERT_EQ(stat(lock->Path().c_str(), &held), 0);
  bool found = false;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_ino != held.st_ino || info.st_dev != held.st_dev) continue;
    found = true;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_TRUE(found);
}

// A holder that goes away with KeepUntilProcessEnds leaves the lock held by its process.
TEST(NamedLock, KeptLockStaysHeldWhenItsHolderGoes) {
  std::string name = UniqueName("kept");
  {
    std::unique_ptr<NamedLock> lock;
    ASSERT_EQ(NamedLock::TryAcquire(name, &lock), NamedLockOutcome::Taken);
    lock->KeepUntilProcessEnds();
  }
  EXPECT_EQ(TryFromOtherProcess(name), 1);
}

TEST(NamedLock, LockFileLivesInTheRuntimeFolder) {
  std::string name = UniqueName("path");
  std::unique_ptr<NamedLock> lock;
  ASSERT_EQ(NamedLock::TryAcquire(name, &lock), NamedLockOutcome::Taken);
  EXPECT_EQ(lock->Path(), std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name);
  struct stat info {};
  ASSERT_EQ(stat(lock->Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(NamedLock, NamesThatAreNotPlainFileNamesCannotBeCreated) {
  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    std::unique_ptr<NamedLock> lock;
    int error = 0;
    EXPECT_EQ(NamedLock::TryAcquire(name, &lock, &error), NamedLockOutcome::CannotCreate) << name;
    EXPECT_EQ(error, EINVAL) << name;
  }
}

class RuntimeFolderEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved) m_saved = saved;
    m_hadValue = saved != nullptr;
  }
  void TearDown() override {
    if (m_hadValue) {
      setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string m_saved;
  bool m_hadValue = false;
};

TEST_F(RuntimeFolderEnvironment, MissingRuntimeFolderMeansTheLockCannotBeCreated) {
  setenv("XDG_RUNTIME_DIR", "/nonexistent/chipwright-runtime", 1);
  std::unique_ptr<NamedLock> lock;
  int error = 0;
  EXPECT_EQ(NamedLock::TryAcquire(UniqueName("missing"), &lock, &error),
            NamedLockOutcome::CannotCreate);
  EXPECT_EQ(error, ENOENT);
}

TEST_F(RuntimeFolderEnvironment, WithoutRuntimeFolderAPrivateFolderInTmpIsUsed) {
  unsetenv("XDG_RUNTIME_DIR");
  std::string folder = NamedLock::RuntimeFolder();
  EXPECT_EQ(folder, "/tmp/chipwright-" + std::to_string(geteuid()));
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
  EXPECT_EQ(info.st_uid, geteuid());
}

}  // namespace
