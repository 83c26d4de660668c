// SPDX-License-Identifier: MIT
// libKORTARVIK2.so, opened by name as the program does, on real-adapter settings: its libusb
// transport finds a simulated adapter on the emulated USB bus, as other test programs that
// use EmulatedUsbBus::Shared() do.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/tarvik2/SimControl.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "testbed/EmulatedUsbBus.h"

namespace {

using tarvik2::test_support::EmulatedUsbBus;

TEST(SharedObjectOnEmulatedBus, ExportsReachTheAdapterThroughLibusb) {
  if (!EmulatedUsbBus::Available()) GTEST_SKIP() << "needs umockdev's preload library";
  unsetenv("KORTARVIK2_SIMULATE");
  std::string pattern = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  setenv("XDG_RUNTIME_DIR", folder.data(), 1);

  EmulatedUsbBus& bus = EmulatedUsbBus::Shared();
  std::string error;
  ASSERT_TRUE(bus.PlugSimulator("KT2-0BUS01 chip=W25Q32JV", &error)) << error;

  void* library = dlopen(TARVIK2_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getSerial = reinterpret_cast<int32_t (*)(int32_t, int32_t, char*)>(
      dlsym(library, "tarvik2_get_serial"));
  auto lock = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "tarvik2_lock"));
  auto unlock = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "tarvik2_unlock"));
  auto resetCode =
      reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(library, "tarvik2_reset_code"));
  auto state = reinterpret_cast<int32_t (*)(int32_t, void*)>(
      dlsym(library, "tarvik2_get_state_device"));
  ASSERT_TRUE(getSerial && lock && unlock && resetCode && state);

  char serial[8] = {};
  ASSERT_EQ(getSerial(0, sizeof serial, serial), 0);
  EXPECT_STREQ(serial, "BUS01");
  EXPECT_EQ(lock(0), 0);
  uint8_t record[8];
  EXPECT_EQ(state(0, record), 0);
  EXPECT_EQ(unlock(0), 0);
  EXPECT_EQ(resetCode(0, 2000), 0);

  // The adapter is inspected in this program's own simulator.
  std::string stats = sim::HandleControlRequest("stats KT2-0BUS01");
  EXPECT_NE(stats.find("control-0x01=1"), std::string::npos) << stats;
  EXPECT_NE(stats.find("control-0x48="), std::string::npos) << stats;
}

}  // namespace
