// SPDX-License-Identifier: MIT
// libtarvikapi.so as a program loads it: its 33 exports and its version record visible,
// nothing of its insides; a simulated adapter reached through it.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/VersionRecord.h"
#include "tarviklib/include/tarvikapi.h"

namespace {

const char* const kExports[] = {
    "tarvik_open", "tarvik_open_ex", "tarvik_find_device", "tarvik_close",
    "tarvik_power_control", "tarvik_get_fw_version", "tarvik_get_dll_version",
    "tarvik_get_hw_info", "tarvik_led_control", "tarvik_mode_change", "tarvik_mode_change_ex",
    "tarvik_gpo_read", "tarvik_gpo_write", "tarvik_i2c_pullup", "tarvik_i2c_bus_reset",
    "tarvik_i2c_set_freq", "tarvik_i2c_read_master", "tarvik_i2c_write_master",
    "tarvik_i2c_read_slave", "tarvik_i2c_set_response_data", "tarvik_spi_set_freq",
    "tarvik_spi_transmit_master", "tarvik_spi_transmit_slave", "tarvik_spi_set_response_data",
    "tarvik_eeprom_read", "tarvik_eeprom_write", "tarvik_change_firmup_mode",
    "tarvik_debug_pic_read", "tarvik_debug_pic_write", "tarvik_i2c_set_freq_ex",
    "tarvik_set_interval", "tarvik_i2c_read_master_ex", "tarvik_spi_transmit_master_hold_ss",
};

TEST(TarvikSharedObject, ExportsTheFunctionsAndTheVersionRecordOnly) {
  static_assert(sizeof kExports / sizeof kExports[0] == 33);
  void* library = dlopen(TARVIK_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kExports) EXPECT_NE(dlsym(library, name), nullptr) << name;
  EXPECT_NE(dlsym(library, TARVIK_VERSION_RECORD_SYMBOL), nullptr);
  // The library's own classes and the simulator inside it stay hidden.
  EXPECT_EQ(dlsym(library, "_ZN6tarvik7Library8InstanceEv"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN3sim13LegacyAdapter7ExecuteERKN6tarvik4scsi7CommandEPNS2_7OutcomeE"), nullptr);
  dlclose(library);

  platform::FileVersion version;
  ASSERT_TRUE(platform::ReadLibraryVersion(TARVIK_LIBRARY_NAME, TARVIK_VERSION_RECORD_SYMBOL, &version));
  EXPECT_EQ(version.fileDescription, "KOR-TARVIK adapter library");
}

TEST(TarvikSharedObject, DrivesASimulatedAdapter) {
  ::setenv("TARVIKAPI_SIMULATE", "LSO-0001 chip=24LC02B", 1);
  void* library = dlopen(TARVIK_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto open = reinterpret_cast<decltype(&tarvik_open)>(dlsym(library, "tarvik_open"));
  auto close = reinterpret_cast<decltype(&tarvik_close)>(dlsym(library, "tarvik_close"));
  auto version = reinterpret_cast<decltype(&tarvik_get_fw_version)>(dlsym(library, "tarvik_get_fw_version"));
  ASSERT_TRUE(open && close && version);
  int32_t result = 1;
  TARVIK_HANDLE handle = open(&result);
  ASSERT_EQ(result, 0);
  uint8_t major = 0, minor = 0;
  EXPECT_EQ(version(handle, &major, &minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(close(handle), 0);
  dlclose(library);
  ::unsetenv("TARVIKAPI_SIMULATE");
}

}  // namespace
