// SPDX-License-Identifier: MIT
#include "platform/NamedLock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void SetError(int* errorNumber, int value) {
  if (errorNumber) *errorNumber = value;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The fallback folder is shared by every user of /tmp, so it is only trusted when it is a
// real folder of ours that nobody else can write into.
bool IsPrivateFolder(const std::string& path, int* errorNumber) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    SetError(errorNumber, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    SetError(errorNumber, EACCES);
    return false;
  }
  return true;
}

}  // namespace

NamedLock::NamedLock(int fd, std::string path)
    : m_fd(fd), m_owner(static_cast<int>(getpid())), m_path(std::move(path)) {}

NamedLock::~NamedLock() {
  // Closing a descriptor a forked child inherited leaves the parent's lock alone.
  if (m_fd >= 0) close(m_fd);
}

bool NamedLock::OwnedHere() const { return m_owner == static_cast<int>(getpid()); }

bool NamedLock::Held() const { return m_fd >= 0 && OwnedHere(); }

void NamedLock::KeepUntilProcessEnds() { m_fd = -1; }

std::string NamedLock::RuntimeFolder(int* errorNumber) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;

  std::string folder = "/tmp/chipwright-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(errorNumber, errno);
    return {};
  }
  if (!IsPrivateFolder(folder, errorNumber)) return {};
  return folder;
}

NamedLockOutcome NamedLock::TryAcquire(const std::string& name, std::unique_ptr<NamedLock>* lock,
                                       int* errorNumber) {
  if (lock) lock->reset();
  SetError(errorNumber, 0);
  if (!IsPlainName(name)) {
    SetError(errorNumber, EINVAL);
    return NamedLockOutcome::CannotCreate;
  }
  std::string folder = RuntimeFolder(errorNumber);
  if (folder.empty()) return NamedLockOutcome::CannotCreate;

  std::string path = folder + "/" + name;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetError(errorNumber, errno);
    return NamedLockOutcome::CannotCreate;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    close(fd);
    SetError(errorNumber, error);
    return error == EWOULDBLOCK ? NamedLockOutcome::HeldElsewhere : NamedLockOutcome::Failed;
  }
  if (lock) {
    lock->reset(new NamedLock(fd, std::move(path)));
  } else {
    close(fd);
  }
  return NamedLockOutcome::Taken;
}

bool NamedLock::Release(int* errorNumber) {
  SetError(errorNumber, 0);
  if (m_fd < 0) return true;
  if (!OwnedHere()) {
    SetError(errorNumber, EPERM);
    return false;
  }
  if (flock(m_fd, LOCK_UN) != 0) {
    SetError(errorNumber, errno);
    return false;
  }
  close(m_fd);
  m_fd = -1;
  return true;
}

}  // namespace platform
