// SPDX-License-Identifier: MIT
// The four-part file version that every deliverable carries.
//
// A shared library exports one FileVersionRecord under a symbol name of its own; a program
// reads it with ReadLibraryVersion before it binds anything else of the library. The values
// come from the build (project version and texts), see platform/BuildVersion.h.in.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Layout kept stable so that a program can read the record of an older or newer library.
struct FileVersionRecord {
  uint32_t magic;            // kFileVersionMagic
  uint16_t recordSize;       // sizeof(FileVersionRecord) of the library that wrote it
  uint16_t reserved;
  uint16_t version[4];       // a.b.c.d, most significant first
  char fileDescription[96];  // zero-terminated UTF-8
  char legalCopyright[96];
  char productName[32];
};

constexpr uint32_t kFileVersionMagic = 0x52565743;  // "CWVR" in memory order

struct FileVersion {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  std::string fileDescription;
  std::string legalCopyright;
  std::string productName;
  // "a.b.c.d"
  std::string Text() const;
};

// The version record of this build (the program's own description, version and legal text).
FileVersion BuildFileVersion(const char* fileDescription);

// Opens the library by name with the normal search (dlopen), looks up the exported record
// symbolName and copies it out. False when the library cannot be opened, the symbol is
// missing or the record is not a version record. The library is closed again.
bool ReadLibraryVersion(const char* libraryName, const char* symbolName, FileVersion* out);

}  // namespace platform

// Defines the exported version record of a shared library.
#define PLATFORM_DEFINE_VERSION_RECORD(symbol, description)                               \
  extern "C" __attribute__((visibility("default"))) const platform::FileVersionRecord symbol = { \
      platform::kFileVersionMagic,                                                          \
      sizeof(platform::FileVersionRecord),                                                  \
      0,                                                                                    \
      {CHIPWRIGHT_VERSION_A, CHIPWRIGHT_VERSION_B, CHIPWRIGHT_VERSION_C, CHIPWRIGHT_VERSION_D}, \
      description,                                                                          \
      CHIPWRIGHT_LEGAL_COPYRIGHT,                                                           \
      CHIPWRIGHT_PRODUCT_NAME}
