// SPDX-License-Identifier: MIT
// The version record of the library, which tarvik_get_dll_version reports and programs read
// before they use the library.
#include "platform/BuildVersion.h"
#include "platform/VersionRecord.h"

PLATFORM_DEFINE_VERSION_RECORD(tarvik_file_version, "KOR-TARVIK adapter library");
