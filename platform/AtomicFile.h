// SPDX-License-Identifier: MIT
// Replacing a file so that readers see either the old or the new contents, never a mix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes contents to a temporary file in the folder of path, flushes it to disk, renames it
// over path and flushes the folder. The permissions of an existing file are kept, and a file
// the caller may not write is not replaced. A symbolic link is followed: the file it names is
// replaced. Anything but a regular file (a device, a named pipe) is refused, never replaced.
// On failure nothing at path changes, the temporary file is removed, *error (when given)
// says why and errno holds the cause.
bool ReplaceFileAtomically(const std::string& path, std::string_view contents,
                           std::string* error = nullptr);
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error = nullptr);

// Reads a file that must hold exactly size bytes straight into data, with no copy between.
// False when it cannot be opened or read, or when it holds another number of bytes; then
// *fileSize (when given) is what it holds, so that a caller can tell a wrong size from an
// unreadable file.
bool ReadFileInto(const std::string& path, void* data, std::size_t size, std::size_t* fileSize,
                  std::string* error = nullptr);

}  // namespace platform
