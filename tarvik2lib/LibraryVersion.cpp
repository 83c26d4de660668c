// SPDX-License-Identifier: MIT
// The version record that the program reads before it binds anything of the library.
#include "platform/BuildVersion.h"
#include "platform/VersionRecord.h"

PLATFORM_DEFINE_VERSION_RECORD(tarvik2_file_version, "KOR-TARVIK2 adapter library");
