// SPDX-License-Identifier: MIT
#include "platform/VersionRecord.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "platform/BuildVersion.h"

namespace platform {

namespace {

// A text field of a record, up to its terminating zero, and never beyond the bytes the
// library's record really has.
std::string FieldText(const char* field, std::size_t fieldSize, std::size_t fieldOffset,
                      std::size_t recordSize) {
  if (fieldOffset >= recordSize) return std::string();
  std::size_t available = recordSize - fieldOffset;
  if (available > fieldSize) available = fieldSize;
  return std::string(field, strnlen(field, available));
}

}  // namespace

std::string FileVersion::Text() const {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
         std::to_string(d);
}

FileVersion BuildFileVersion(const char* fileDescription) {
  FileVersion version;
  version.a = CHIPWRIGHT_VERSION_A;
  version.b = CHIPWRIGHT_VERSION_B;
  version.c = CHIPWRIGHT_VERSION_C;
  version.d = CHIPWRIGHT_VERSION_D;
  version.fileDescription = fileDescription ? fileDescription : "";
  version.legalCopyright = CHIPWRIGHT_LEGAL_COPYRIGHT;
  version.productName = CHIPWRIGHT_PRODUCT_NAME;
  return version;
}

bool ReadLibraryVersion(const char* libraryName, const char* symbolName, FileVersion* out) {
  if (!libraryName || !symbolName || !out) return false;
  void* library = ::dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return false;
  bool found = false;
  const auto* record = static_cast<const FileVersionRecord*>(::dlsym(library, symbolName));
  constexpr std::size_t kVersionEnd =
      offsetof(FileVersionRecord, version) + sizeof(FileVersionRecord::version);
  if (record && record->magic == kFileVersionMagic && record->recordSize >= kVersionEnd) {
    const std::size_t size = record->recordSize;
    FileVersion version;
    version.a = record->version[0];
    version.b = record->version[1];
    version.c = record->version[2];
    version.d = record->version[3];
    version.fileDescription =
        FieldText(record->fileDescription, sizeof record->fileDescription,
                  offsetof(FileVersionRecord, fileDescription), size);
    version.legalCopyright =
        FieldText(record->legalCopyright, sizeof record->legalCopyright,
                  offsetof(FileVersionRecord, legalCopyright), size);
    version.productName = FieldText(record->productName, sizeof record->productName,
                                    offsetof(FileVersionRecord, productName), size);
    *out = std::move(version);
    found = true;
  }
  ::dlclose(library);
  return found;
}

}  // namespace platform
