#include "cli/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"

namespace cli {

namespace {

std::string Describe(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

// Reads up to limit bytes; *more is set when the source holds further bytes.
bool ReadUpTo(int fd, std::size_t limit, std::vector<uint8_t>* out, bool* more, int* errorNumber) {
  out->assign(limit, 0);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd, out->data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      *errorNumber = errno;
      return false;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out->resize(filled);
  uint8_t probe;
  ssize_t extra;
  do {
    extra = ::read(fd, &probe, 1);
  } while (extra < 0 && errno == EINTR);
  *more = extra > 0;
  return true;
}

}  // namespace

bool LoadImage(const std::string& path, uint32_t partBytes, LoadedImage* image,
               std::string* error) {
  const bool standardInput = path == "-";
  // Non-blocking, so that a named pipe given by mistake is refused instead of waited on.
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open image " + Describe(path) + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& text) {
    if (!standardInput) ::close(fd);
    *error = text;
    return false;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("cannot read image " + Describe(path) + ": " + std::strerror(errno));
  if (!standardInput && !S_ISREG(info.st_mode)) {
    return fail("image " + Describe(path) + (S_ISDIR(info.st_mode) ? " is a folder" : " is not a regular file"));
  }
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > partBytes && !standardInput) {
    return fail("image " + Describe(path) + " is " + std::to_string(info.st_size) +
                " bytes, larger than the part's " + std::to_string(partBytes) + " bytes");
  }
  std::vector<uint8_t> bytes;
  bool more = false;
  int errorNumber = 0;
  if (!ReadUpTo(fd, partBytes, &bytes, &more, &errorNumber)) {
    return fail("cannot read image " + Describe(path) + ": " + std::strerror(errorNumber));
  }
  if (more) {
    return fail("image " + Describe(path) + " is larger than the part's " +
                std::to_string(partBytes) + " bytes");
  }
  if (!standardInput) ::close(fd);
  image->fileBytes = bytes.size();
  bytes.resize(partBytes, 0xFF);
  image->bytes = std::move(bytes);
  return true;
}

bool SaveImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  int fd = STDOUT_FILENO;
  std::string name = "standard output";
  if (path != "-") {
    // A device, a named pipe or a terminal is written into as it is: renaming a temporary
    // file over it would put a plain file in its place.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
      std::string why;
      if (platform::ReplaceFileAtomically(path, bytes.data(), bytes.size(), &why)) return true;
      *error = "cannot write '" + path + "': " + why;
      return false;
    }
    name = "'" + path + "'";
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *error = "cannot write " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  std::size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (fd != STDOUT_FILENO && ::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    *error = "cannot write to " + name + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace cli
