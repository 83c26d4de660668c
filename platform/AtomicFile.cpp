// SPDX-License-Identifier: MIT
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Language.h"

namespace platform {

namespace {

// Also leaves the cause in errno, for callers that map it to a reason of their own.
void SetError(std::string* error, const std::string& what, int errorNumber) {
  if (error) *error = what + ": " + std::strerror(errorNumber);
  errno = errorNumber;
}

// A symbolic link is followed, so that the file it names is replaced and the link stays.
std::string ResolveTarget(const std::string& path) {
  struct stat linkInfo;
  if (::lstat(path.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for a temporary file beside the target, new with each call.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  unsigned long stamp = static_cast<unsigned long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%lx", static_cast<int>(::getpid()),
                counter.fetch_add(1), stamp & 0xFFFFFFul);
  return folder + "/." + name + suffix;
}

// Creates a new temporary file beside the target; the umask applies to a new file as it
// would to the target itself.
int CreateTemporary(const std::string& folder, const std::string& name, std::string* tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(folder, name);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *tempPath = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// A file of the folder without a name, where the file system has them: a process killed
// while it writes leaves nothing behind. -1 where there are none.
int CreateUnnamedTemporary(const std::string& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Gives the unnamed file fd a temporary name beside the target, just before the rename.
bool NameTemporary(int fd, const std::string& folder, const std::string& name,
                   std::string* tempPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(folder, name);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *tempPath = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder; the rename itself has happened by then.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, std::string_view contents,
                           std::string* error) {
  return ReplaceFileAtomically(path, contents.data(), contents.size(), error);
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           std::string* error) {
  if (path.empty()) {
    SetError(error, Tr("empty file name"), ENOENT);
    return false;
  }
  const std::string target = ResolveTarget(path);
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  if (name.empty()) {
    SetError(error, Tr("%1: not a file name", {path}), EISDIR);
    return false;
  }

  struct stat previous;
  bool hadPrevious = ::stat(target.c_str(), &previous) == 0;
  if (hadPrevious && S_ISDIR(previous.st_mode)) {
    SetError(error, path, EISDIR);
    return false;
  }
  // A device, a named pipe or a socket would be swapped for a plain file by the rename.
  if (hadPrevious && !S_ISREG(previous.st_mode)) {
    SetError(error, Tr("%1: not a regular file", {path}), EINVAL);
    return false;
  }
  // Renaming would replace a read-only file as well; its owner made it read-only for a reason.
  if (hadPrevious && ::access(target.c_str(), W_OK) != 0) {
    SetError(error, path, errno);
    return false;
  }

  // The data go into a file without a name first, named only for the rename, so that a
  // process killed meanwhile (SIGKILL, a crash) leaves no temporary file beside the target.
  // Where the folder cannot hold one, or it cannot be named (no /proc), a named temporary
  // file is written instead.
  bool unnamed = true;
  std::string tempPath;
  int fd = CreateUnnamedTemporary(folder);
  if (fd < 0) {
    unnamed = false;
    fd = CreateTemporary(folder, name, &tempPath);
  }
  if (fd < 0) {
    SetError(error, Tr("cannot create a temporary file in %1", {folder}), errno);
    return false;
  }

  auto fail = [&](const std::string& what, int errorNumber) {
    if (fd >= 0) ::close(fd);
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    SetError(error, what, errorNumber);
    return false;
  };

  auto fill = [&](const std::string& what) {
    if (hadPrevious) {
      if (::fchmod(fd, previous.st_mode & 07777) != 0) return fail(Tr("cannot set permissions"), errno);
      // Keeping the owner only works with the rights to do so; the contents matter more.
      [[maybe_unused]] int ownerKept = ::fchown(fd, previous.st_uid, previous.st_gid);
    }
    if (!WriteAll(fd, static_cast<const char*>(data), size)) return fail(Tr("cannot write %1", {what}), errno);
    if (::fsync(fd) != 0) return fail(Tr("cannot flush %1", {what}), errno);
    return true;
  };
  if (!fill(unnamed ? Tr("a temporary file in %1", {folder}) : tempPath)) return false;
  if (unnamed && !NameTemporary(fd, folder, name, &tempPath)) {
    // Nothing to name it by (no /proc): written again under a name.
    ::close(fd);
    fd = CreateTemporary(folder, name, &tempPath);
    if (fd < 0) return fail(Tr("cannot create a temporary file in %1", {folder}), errno);
    if (!fill(tempPath)) return false;
  }
  int closeResult = ::close(fd);
  fd = -1;
  if (closeResult != 0) return fail(Tr("cannot close %1", {tempPath}), errno);
  if (::rename(tempPath.c_str(), target.c_str()) != 0) return fail(Tr("cannot replace %1", {path}), errno);
  SyncFolder(folder);
  return true;
}

namespace {

// Opens a regular file for reading and measures it; -1 with *error and errno otherwise.
// Non-blocking, so that a pipe given by mistake is refused instead of waited on.
int OpenRegularFile(const std::string& path, struct stat* info, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, path, errno);
    return -1;
  }
  if (::fstat(fd, info) != 0) {
    int saved = errno;
    ::close(fd);
    SetError(error, path, saved);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    ::close(fd);
    const int why = S_ISDIR(info->st_mode) ? EISDIR : EINVAL;
    SetError(error, Tr("%1 is not a regular file", {path}), why);
    errno = why;
    return -1;
  }
  return fd;
}

// Reads from fd into data until size bytes are in or the file ends; the bytes read, or -1
// with errno.
ssize_t ReadUpTo(int fd, char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, data + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  contents->clear();
  struct stat info;
  int fd = OpenRegularFile(path, &info, error);
  if (fd < 0) return false;
  std::string buffer;
  // One byte more than the file holds, so that the end is seen without growing the buffer.
  buffer.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() + 4096);  // the file grew
    ssize_t got = ReadUpTo(fd, &buffer[filled], buffer.size() - filled);
    if (got < 0) {
      int saved = errno;
      ::close(fd);
      SetError(error, path, saved);
      errno = saved;
      return false;
    }
    filled += static_cast<std::size_t>(got);
    if (filled < buffer.size()) break;
  }
  ::close(fd);
  buffer.resize(filled);
  *contents = std::move(buffer);
  return true;
}

bool ReadFileInto(const std::string& path, void* data, std::size_t size, std::size_t* fileSize,
                  std::string* error) {
  struct stat info;
  int fd = OpenRegularFile(path, &info, error);
  if (fd < 0) return false;
  if (fileSize) *fileSize = static_cast<std::size_t>(info.st_size);
  if (static_cast<std::size_t>(info.st_size) != size) {
    ::close(fd);
    SetError(error, Tr("%1 holds %2 bytes, not %3", {path, std::to_string(info.st_size), std::to_string(size)}),
             EINVAL);
    errno = EINVAL;
    return false;
  }
  // One byte more is asked for than the file should hold, to see that it did not grow.
  char probe = 0;
  ssize_t got = ReadUpTo(fd, static_cast<char*>(data), size);
  ssize_t more = got == static_cast<ssize_t>(size) ? ReadUpTo(fd, &probe, 1) : 0;
  int saved = errno;
  ::close(fd);
  if (got < 0 || more < 0) {
    SetError(error, path, saved);
    errno = saved;
    return false;
  }
  if (got != static_cast<ssize_t>(size) || more != 0) {
    // The file changed its size while it was read.
    if (fileSize) *fileSize = static_cast<std::size_t>(got) + static_cast<std::size_t>(more);
    SetError(error, Tr("%1 changed its size while it was read", {path}), EINVAL);
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace platform
