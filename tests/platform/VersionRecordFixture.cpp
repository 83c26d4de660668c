// SPDX-License-Identifier: MIT
// Shared libraries with version records, for the tests of reading them. Built several times
// with different FIXTURE_* definitions.
#include <cstddef>

#include "platform/BuildVersion.h"
#include "platform/VersionRecord.h"

#if defined(FIXTURE_BUILD_VERSION)
PLATFORM_DEFINE_VERSION_RECORD(tarvik2_file_version, "Fixture library");
#elif defined(FIXTURE_OLD_VERSION)
extern "C" __attribute__((visibility("default"))) const platform::FileVersionRecord
    tarvik2_file_version = {platform::kFileVersionMagic,
                            sizeof(platform::FileVersionRecord),
                            0,
                            {1, 1, 4, 8},
                            "Old fixture library",
                            "Old legal text",
                            "Old product"};
#endif

// A record that is no version record.
extern "C" __attribute__((visibility("default"))) const platform::FileVersionRecord
    fixture_bad_magic = {0x12345678, sizeof(platform::FileVersionRecord), 0, {9, 9, 9, 9},
                         "x", "y", "z"};

// A record of an older layout that ends after the version numbers: its texts are not read.
extern "C" __attribute__((visibility("default"))) const platform::FileVersionRecord
    fixture_short_record = {platform::kFileVersionMagic,
                            static_cast<uint16_t>(offsetof(platform::FileVersionRecord,
                                                           fileDescription)),
                            0,
                            {3, 4, 5, 6},
                            "not part of the record",
                            "",
                            ""};
