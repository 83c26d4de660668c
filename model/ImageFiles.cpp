// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "model/ImageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/AtomicFile.h"

namespace chipwright {

namespace {

std::string Describe(const std::string& path) {
  return path == "-" ? platform::Tr("standard input") : "'" + path + "'";
}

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

// Opens path (or standard input) and reads at most limit bytes of it; *more is set when it
// holds further bytes. A regular file larger than limit is refused by its size alone.
bool ReadSource(const std::string& path, uint64_t limit, const std::string& tooLarge,
                std::vector<uint8_t>* bytes, bool* more, std::string* error) {
  const bool standardInput = path == "-";
  // Non-blocking, so that a named pipe given by mistake is refused instead of waited on.
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = platform::Tr("cannot open image %1: %2", {std::string(Describe(path)), std::strerror(errno)});
    return false;
  }
  auto fail = [&](const std::string& text) {
    if (!standardInput) ::close(fd);
    *error = text;
    return false;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(platform::Tr("cannot read image %1: %2", {std::string(Describe(path)), std::strerror(errno)}));
  if (!standardInput && !S_ISREG(info.st_mode)) {
    return fail(platform::Tr(S_ISDIR(info.st_mode) ? N_("image %1 is a folder") : N_("image %1 is not a regular file"),
                             {Describe(path)}));
  }
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit && !standardInput) {
    return fail(platform::Tr("image %1 is %2 bytes, %3", {std::string(Describe(path)), std::to_string(info.st_size), std::string(tooLarge)}));
  }
  int errorNumber = 0;
  if (!ReadUpTo(fd, static_cast<std::size_t>(limit), bytes, more, &errorNumber)) {
    return fail(platform::Tr("cannot read image %1: %2", {std::string(Describe(path)), std::strerror(errorNumber)}));
  }
  if (!standardInput) ::close(fd);
  return true;
}

// The longest text file taken for an image of size bytes: room for records of one data byte
// each (an Intel HEX record of one byte is 14 characters with its line end) and then some.
uint64_t TextLimit(uint32_t size) { return uint64_t{size} * 16 + (1u << 20); }

}  // namespace

bool LoadImage(const std::string& path, uint32_t partBytes, LoadedImage* image,
               std::string* error) {
  const std::string tooLarge = platform::Tr("larger than the part's %1 bytes", {std::to_string(partBytes)});
  std::vector<uint8_t> bytes;
  bool more = false;
  if (!ReadSource(path, partBytes, tooLarge, &bytes, &more, error)) return false;
  if (more) {
    *error = platform::Tr("image %1 is %2", {std::string(Describe(path)), std::string(tooLarge)});
    return false;
  }
  image->fileBytes = bytes.size();
  bytes.resize(partBytes, 0xFF);
  image->bytes = std::move(bytes);
  return true;
}

bool ChooseImageFormat(const std::string& path, const std::string& formatOption,
                       ImageFileFormat* format, std::string* error) {
  if (!formatOption.empty()) {
    const std::optional<ImageFormat> named = ImageFormatNamed(formatOption);
    if (!named) {
      *error = platform::Tr("--format must be bin, ihex or srec, not '%1'", {std::string(formatOption)});
      return false;
    }
    format->format = *named;
  } else {
    format->format = ImageFormatOfPath(path);
  }
  format->sRecordAddressBytes = SRecordAddressBytesOfPath(path);
  return true;
}

bool LoadImageFile(const std::string& path, const ImageFileFormat& format, uint32_t base,
                   uint32_t size, LoadedImage* image, std::string* error) {
  if (format.format == ImageFormat::kBinary) return LoadImage(path, size, image, error);
  std::vector<uint8_t> text;
  bool more = false;
  const std::string tooLarge = platform::Tr("too large for an %1 file of %2 bytes",
                                            {ImageFormatName(format.format), std::to_string(size)});
  if (!ReadSource(path, TextLimit(size), tooLarge, &text, &more, error)) return false;
  if (more) {
    *error = platform::Tr("image %1 is %2", {std::string(Describe(path)), std::string(tooLarge)});
    return false;
  }
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  DecodedImage decoded;
  std::string why;
  const bool ok = format.format == ImageFormat::kIntelHex
                      ? DecodeIntelHex(view, base, size, &decoded, &why)
                      : DecodeSRecord(view, base, size, &decoded, &why);
  if (!ok) {
    *error = platform::Tr("%1 image %2: %3", {std::string(ImageFormatName(format.format)), std::string(Describe(path)), why});
    return false;
  }
  image->fileBytes = decoded.dataBytes;
  image->bytes = std::move(decoded.bytes);
  return true;
}

bool SaveImageFile(const std::string& path, const ImageFileFormat& format, uint32_t base,
                   const std::vector<uint8_t>& bytes, std::string* error) {
  if (format.format == ImageFormat::kBinary) return SaveImage(path, bytes, error);
  const std::string text = format.format == ImageFormat::kIntelHex
                               ? EncodeIntelHex(bytes, base)
                               : EncodeSRecord(bytes, base, format.sRecordAddressBytes);
  return SaveImage(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

bool SaveImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  int fd = STDOUT_FILENO;
  std::string name = platform::Tr("standard output");
  if (path != "-") {
    // A device, a named pipe or a terminal is written into as it is: renaming a temporary
    // file over it would put a plain file in its place.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
      std::string why;
      if (platform::ReplaceFileAtomically(path, bytes.data(), bytes.size(), &why)) return true;
      *error = platform::Tr("cannot write '%1': %2", {path, why});
      return false;
    }
    name = "'" + path + "'";
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *error = platform::Tr("cannot write %1: %2", {name, std::strerror(errno)});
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
    *error = platform::Tr("cannot write to %1: %2", {name, std::strerror(failure)});
    return false;
  }
  return true;
}

}  // namespace chipwright
